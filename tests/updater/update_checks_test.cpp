/*
 * Runs the updater's automatic check rule, its feed check and its package download against an
 * https server that answers from inside the test process. The fixture makes a key, signs a random
 * package and fills in a config and a host; a test then sets feed_answer_ or package_answer_ and
 * starts an operation. Results are read from the returned outcome, from the settings loaded again,
 * and from state_, which holds the one running operation and the found release. An operation has
 * to be begun before it can be run or cancelled and has to end before another may begin, so loops
 * over cases depend on the earlier case having ended its own.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "platform/async/main_thread.h"
#include "platform/rfc3339/rfc3339.h"
#include "src/updater/minisign.h"
#include "src/updater/update_checks.h"
#include "src/updater/update_client.h"
#include "src/updater/update_feed.h"
#include "src/updater/update_preferences.h"
#include "src/updater/update_texts.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/updater_test_support.h"

namespace lumovane {
namespace {

using std::chrono::seconds;
using testing::base64_of;
using testing::HttpsTestServer;
using testing::read_file;
using testing::run_tool;
using testing::TempDataHome;
using testing::TempDir;
using testing::write_file;

// Lies between the versions the feeds offer: 1.9.0 is newer, 1.4.0 is older, and 1.5.0 itself has
// to count as up to date.
constexpr std::string_view kRunningVersion = "1.5.0";
constexpr std::string_view kFeedPath = "/desktop/stable/latest.json";

// The sum is in nanoseconds, and a clock with coarser ticks does not take it implicitly, hence the
// cast.
std::chrono::system_clock::time_point at(int64_t unix_seconds, int64_t nanos = 0) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        seconds(unix_seconds) + std::chrono::nanoseconds(nanos)));
}

// The first two rows have no last check, which alone would make a check due, so they show that the
// profile and the switch are looked at before the time. The current time is passed in, so no row
// depends on the real clock.
TEST(AutoUpdateCheckDue, FirstRuleThatAppliesDecides) {
    const int64_t now = 1'773'144'000;  // 2026-03-10T12:00:00Z
    auto stamp = [](int64_t s, uint32_t ns = 0) { return platform::rfc3339::format_utc(s, ns).value(); };
    using S = DesktopUpdateCheckStatus;
    // The limits are inclusive: 604800 s is a week and is due, 604799 s is not. A failed check or
    // download waits just a day (86400 s), while a failed install waits the week. A time stamp
    // that cannot be parsed counts as due. The last row's 13:00 at +01:00 is 12:00 UTC, exactly a
    // week before `now`, so the offset must be applied.
    struct {
        const char* name;
        RuntimeProfile profile;
        bool enabled;
        std::optional<std::string> last_checked_at;
        S status;
        bool due;
    } cases[] = {
        {"remote profile", RuntimeProfile::Remote, true, std::nullopt, S::NeverChecked, false},
        {"automatic checks off", RuntimeProfile::Local, false, std::nullopt, S::NeverChecked, false},
        {"never checked", RuntimeProfile::Local, true, std::nullopt, S::NeverChecked, true},
        {"a bare date", RuntimeProfile::Local, true, "2026-03-10", S::UpToDate, true},
        {"a word", RuntimeProfile::Local, true, "yesterday", S::UpToDate, true},
        {"up to date, exactly a week", RuntimeProfile::Local, true, stamp(now - 604800), S::UpToDate, true},
        {"up to date, a second short", RuntimeProfile::Local, true, stamp(now - 604799), S::UpToDate, false},
        {"up to date, a nanosecond short", RuntimeProfile::Local, true, stamp(now - 604800, 1), S::UpToDate, false},
        {"download failed, a day", RuntimeProfile::Local, true, stamp(now - 86400), S::DownloadFailed, true},
        {"check failed, a second short of a day", RuntimeProfile::Local, true, stamp(now - 86399), S::CheckFailed,
         false},
        {"install failed waits a week", RuntimeProfile::Local, true, stamp(now - 86400), S::InstallFailed, false},
        {"ready waits a week", RuntimeProfile::Local, true, stamp(now - 604800), S::Ready, true},
        {"idle, in the future", RuntimeProfile::Local, true, stamp(now + 100), S::Idle, false},
        {"a time stamp with an offset", RuntimeProfile::Local, true, "2026-03-03T13:00:00+01:00", S::UpToDate, true},
    };
    for (const auto& c : cases) {
        DesktopRuntimeConfig settings;
        settings.active_profile = c.profile;
        settings.updates.auto_check_enabled = c.enabled;
        settings.updates.last_checked_at = c.last_checked_at;
        settings.updates.last_check_status = c.status;
        EXPECT_EQ(is_auto_update_check_due(settings, at(now)), c.due) << c.name;
    }
}

// A key pair made by minisign, a signed package and a feed served over
// https by a CA made for the test; the updater trusts that CA only through
// the extra CA option.
class UpdateFeedTest : public ::testing::Test {
protected:
    // The order matters: the package must be on disk before it is signed, and the signature and
    // the public key must exist before they are read into the fields.
    void SetUp() override {
        // -W makes a key without a password; otherwise minisign would ask for one and the test
        // could not go on unattended.
        ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}), 0);
        // A fixed seed gives the same package on each run, so a failure can be repeated.
        std::mt19937 random(11);
        // 2 MiB and 5 bytes: longer than the 1 MiB after which the cancel case lets the server
        // stall, and not a round number of blocks.
        package_.resize(2 * 1024 * 1024 + 5);
        for (auto& byte : package_) byte = static_cast<char>(random());
        write_file(dir_.path() / "package.tar.gz", package_);
        // The trusted comment given with -t is covered by the signature and names the release. The
        // download compares its version with the feed's, so it has to say 1.9.0 here.
        ASSERT_EQ(run_tool({"minisign", "-S", "-s", path("key.sec"), "-m", path("package.tar.gz"), "-x",
                            path("package.minisig"), "-t", "lumovane-desktop 1.9.0"}),
                  0);
        // The feed and the config carry the whole minisign files, comment lines included, in
        // base64 once more, not just the key or signature line.
        signature_ = base64_of(read_file(path("package.minisig")));
        config_.pubkey = base64_of(read_file(path("key.pub")));
        config_.endpoints = {server_.origin() + std::string(kFeedPath)};
        host_.state = &state_;
        host_.running_version = std::string(kRunningVersion);
        // The thread is stored before the count goes up, so whoever sees the new count also sees
        // the thread that sent that event.
        host_.emit_status_changed = [this] {
            event_thread_ = std::this_thread::get_id();
            ++events_;
        };
        host_.extra_ca_file = ca_file_.string();
        std::filesystem::create_directories(downloads_);
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // The values are chosen to need work when shown: the notes hold JSON escapes for CR LF, the
    // link has spaces around it, and the date is 2026-03-02 in UTC although it is written as
    // 2026-03-01. Nothing is escaped here, so callers must pass text that is valid inside a JSON
    // string.
    std::string feed(std::string_view version, std::string_view signature) const {
        return std::string(R"({"version":")") + std::string(version) +
               R"(","notes":"Faster start.\r\nFixes.","pub_date":"2026-03-01T23:30:00-02:00",)"
               R"("release_notes_url":" https://lumovane.com/notes/1.9.0 ","platforms":{"linux-x86_64":{"url":")" +
               server_.origin() + R"(/package.tar.gz","signature":")" + std::string(signature) + R"("}}})";
    }

    // The server calls this while a request is being served, and it reads both answers without a
    // lock. Tests therefore set them before they start the check or download.
    HttpsTestServer::Answer answer(const std::string& target) {
        if (target == kFeedPath) return feed_answer_;
        if (target == "/package.tar.gz") return package_answer_;
        return {404, "not found"};
    }

    // Runs a whole check on the calling thread and returns when it has ended. The id and the
    // cancel receiver come from the same begin call, so a cancel through state_ reaches this run.
    // The run itself ends the operation, so callers need not finish it. EXPECT with a return
    // stands in for ASSERT, which works only in functions returning void.
    UpdateCheckOutcome check(DesktopUpdateOperationKind kind = DesktopUpdateOperationKind::App) {
        auto started = begin_update_check_operation(state_, kind);
        EXPECT_TRUE(started);
        if (!started) return update_error::failed("no operation");
        return run_desktop_update_check(host_, config_, started->id, std::move(started->cancel_receiver));
    }

    // Loads the settings again on each call, so tests see what was recorded rather than what
    // state_ holds in memory.
    DesktopUpdatePreferences stored() const { return load_desktop_runtime_config().value().updates; }

    // Directory order is unspecified, so the result can be compared directly only with an empty
    // list or a single name.
    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The order of the members matters: the two paths are built from dir_, and server_ is built
    // from ca_file_. Destruction runs backwards, so the server goes before the answers its
    // callback reads and before the folder.
    TempDir dir_;
    TempDataHome data_home_;
    std::filesystem::path ca_file_ = dir_.path() / "ca.pem";
    std::filesystem::path downloads_ = dir_.path() / "downloads";
    std::string package_;
    std::string signature_;
    HttpsTestServer::Answer feed_answer_;
    HttpsTestServer::Answer package_answer_;
    HttpsTestServer server_{[this](const std::string& target) { return answer(target); }, ca_file_};
    DesktopUpdaterConfig config_;
    DesktopUpdateRuntimeState state_;
    UpdateCheckHost host_;
    // Atomic because the host's callback may run on another thread than the one reading the count.
    std::atomic<int> events_{0};
    std::atomic<std::thread::id> event_thread_{};
};

// The cases share state_: the release found in the first is still held when the second starts, so
// an empty ready_version there shows that an up-to-date answer drops an earlier find.
TEST_F(UpdateFeedTest, ACheckRecordsWhatTheFeedAnswered) {
    using S = DesktopUpdateCheckStatus;
    struct {
        const char* name;
        int status;
        std::string version;  // of the feed's release; empty: the body is "oops"
        // Expected both as the returned version and as ready_version in the record and in the
        // status, so all three must agree.
        std::optional<std::string> outcome;
        S stored_status;
        DesktopUpdateState state;
    } cases[] = {
        {"a newer release", 200, "1.9.0", "1.9.0", S::Ready, DesktopUpdateState::Available},
        {"the running version", 200, "1.5.0", std::nullopt, S::UpToDate, DesktopUpdateState::UpToDate},
        {"an older release", 200, "1.4.0", std::nullopt, S::UpToDate, DesktopUpdateState::UpToDate},
        {"no update", 204, "", std::nullopt, S::UpToDate, DesktopUpdateState::UpToDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an old failure, so that the new status, the cleared error and the later time
        // can only come from this check.
        ASSERT_TRUE(write_update_failure_preferences("2020-01-01T00:00:00Z", S::CheckFailed, "old failure").ok());
        feed_answer_ = {c.status, c.status == 204 ? "" : feed(c.version, signature_)};
        const int events_before = events_;
        // Compared below as text, which orders RFC 3339 times correctly only while both stamps
        // have the same form and offset.
        const std::string before = now_rfc3339();
        UpdateCheckOutcome outcome = check();
        ASSERT_TRUE(outcome.ok()) << outcome.error();
        EXPECT_EQ(outcome.value(), c.outcome);
        EXPECT_EQ(events_, events_before + 1);

        DesktopUpdatePreferences record = stored();
        EXPECT_EQ(record.last_check_status, c.stored_status);
        EXPECT_EQ(record.last_error, std::nullopt);
        ASSERT_TRUE(record.last_checked_at);
        EXPECT_GE(*record.last_checked_at, before);
        EXPECT_EQ(record.ready_version, c.outcome);

        auto status = build_desktop_update_status(state_, kRunningVersion);
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ(status->state, c.state);
        EXPECT_EQ(status->ready_version, c.outcome);
        // The details of the release are also expected for 1.5.0, the running version, although no
        // update is offered then. An older release and a 204 answer leave them empty.
        const bool found = c.status == 200 && c.version != "1.4.0";
        EXPECT_EQ(status->release_notes, found ? std::optional<std::string>("Faster start.\nFixes.") : std::nullopt);
        // The day is the one written in the feed's time stamp, not the day in UTC, which would be
        // 2026-03-02.
        EXPECT_EQ(status->release_date, found ? std::optional<std::string>("2026-03-01") : std::nullopt);
        EXPECT_EQ(status->release_notes_url,
                  found ? std::optional<std::string>("https://lumovane.com/notes/1.9.0") : std::nullopt);
        // If the operation were still there, the next case could not begin its own check.
        EXPECT_FALSE(state_.fields.lock()->operation);
    }
}

// One good check puts 1.9.0 into the settings and into state_; each failing case after it must
// record its error and leave that release in both places.
TEST_F(UpdateFeedTest, AFailedCheckIsRecordedAndKeepsTheFoundRelease) {
    feed_answer_ = {200, feed("1.9.0", signature_)};
    ASSERT_TRUE(check().ok());
    // A release signed with another key could never install: offering it
    // would only fail once the user asked for the install.
    ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}), 0);
    ASSERT_EQ(run_tool({"minisign", "-S", "-s", path("other.sec"), "-m", path("package.tar.gz"), "-x",
                        path("other.minisig"), "-t", "lumovane-desktop 2.0.0"}),
              0);
    const std::string other_signature = base64_of(read_file(path("other.minisig")));
    // The parser takes the text of the key file as it is, unlike the config, which wants it in
    // base64. Key ids differ with each run, so the expected message is put together from the
    // parsed keys.
    auto other_key = minisign::parse_public_key(read_file(path("other.pub")));
    ASSERT_TRUE(other_key.ok());
    auto own_key = minisign::parse_public_key(read_file(path("key.pub")));
    ASSERT_TRUE(own_key.ok());
    struct {
        const char* name;
        HttpsTestServer::Answer feed;
        bool trust_ca;
        // Only the start is compared, since the rest may come from the JSON parser or the TLS
        // library and is not fixed here.
        std::string error_start;
    } cases[] = {
        {"server error", {500, "oops"}, true, "the update feed answered HTTP status 500"},
        {"not JSON", {200, "oops"}, true, "invalid update feed document: "},
        {"untrusted server",
         {200, feed("2.0.0", signature_)},
         false,
         "failed to fetch the update feed " + config_.endpoints[0] + ": TLS: "},
        {"another key",
         {200, feed("2.0.0", other_signature)},
         true,
         "the update feed's package is signed with key id " + minisign::key_id_text(other_key->key_id) +
             ", not with the built-in key id " + minisign::key_id_text(own_key->key_id)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        feed_answer_ = c.feed;
        // Without the extra CA the connection fails before a feed is read, so that case can serve
        // a well-formed feed and still has to fail with a TLS error.
        host_.extra_ca_file = c.trust_ca ? std::optional<std::string>(ca_file_.string()) : std::nullopt;
        UpdateCheckOutcome outcome = check();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error_value().kind_as<DesktopUpdateErrorKind>(), DesktopUpdateErrorKind::Failed);
        EXPECT_TRUE(outcome.error().starts_with(c.error_start)) << outcome.error();
        DesktopUpdatePreferences record = stored();
        EXPECT_EQ(record.last_check_status, DesktopUpdateCheckStatus::CheckFailed);
        // The settings keep just the first line of an error, while the caller gets the whole text.
        EXPECT_EQ(record.last_error, first_error_line(outcome.error()));
        EXPECT_EQ(record.ready_version, "1.9.0");
        EXPECT_TRUE(state_.fields.lock()->ready_update);
        auto status = build_desktop_update_status(state_, kRunningVersion);
        ASSERT_TRUE(status.ok()) << status.error();
        // The state tells of the failure while ready_version still names the earlier find, so the
        // two are independent.
        EXPECT_EQ(status->state, DesktopUpdateState::CheckFailed);
        EXPECT_EQ(status->ready_version, "1.9.0");
    }
    // One event for the good check and one for each of the four failed ones.
    EXPECT_EQ(events_, 5);
}

TEST_F(UpdateFeedTest, ACancelledWindowCheckRecordsNothing) {
    // The third value makes the server stop after 10 bytes, so the check cannot end by itself
    // before the cancel arrives.
    feed_answer_ = {200, feed("1.9.0", signature_), 10};
    // check() blocks this thread, so the cancel needs another one. It waits for the first request,
    // which makes sure that a running transfer is cancelled and not one yet to start.
    std::thread canceller([this] {
        while (server_.requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(cancel_update_window_operation(state_));
    });
    // The kind matters: cancel_update_window_operation does not touch an operation begun as App.
    UpdateCheckOutcome outcome = check(DesktopUpdateOperationKind::UpdateWindow);
    canceller.join();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error_value(), update_error::canceled());
    EXPECT_EQ(stored().last_check_status, DesktopUpdateCheckStatus::NeverChecked);
    EXPECT_FALSE(stored().last_checked_at);
    EXPECT_FALSE(state_.fields.lock()->operation);
    // A cancel leaves no record but still sends its event, as any other end of a check does here.
    EXPECT_EQ(events_, 1);
}

// The test's thread plays the main thread for as long as this lives.
struct PlayingTheMainThread {
    PlayingTheMainThread() { platform::async::MainThread::attach(); }
    ~PlayingTheMainThread() { platform::async::MainThread::detach(); }
    // A copy would detach the main thread a second time when destroyed.
    PlayingTheMainThread(const PlayingTheMainThread&) = delete;
    PlayingTheMainThread& operator=(const PlayingTheMainThread&) = delete;

    // Serves the main loop until `done()`, for at most a minute.
    template <typename Done>
    bool serve_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Iterates without blocking, so done() and the deadline are looked at between events, and
        // sleeps only when nothing was ready.
        while (!done() && std::chrono::steady_clock::now() < deadline)
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asked once more after the loop, so a condition met right at the deadline still counts;
        // false means the time ran out.
        return done();
    }
};

TEST_F(UpdateFeedTest, TheWindowsCheckRunsDetachedAndOnlyWhenNothingElseRuns) {
    PlayingTheMainThread main_thread;
    // Both conditions are needed, since the operation may be gone before its event has gone
    // through the main loop. The count must match exactly, so an extra event makes the wait fail
    // rather than pass.
    const auto ended_with_events = [this](int events) {
        return [this, events] { return !state_.fields.lock()->operation && events_ == events; };
    };
    feed_answer_ = {200, feed("1.9.0", signature_)};
    // Takes the single operation slot with another kind, so the window's start has to be refused.
    // That refusal is a successful result holding false, not an error.
    auto other = begin_update_check_operation(state_, DesktopUpdateOperationKind::App);
    auto refused = start_update_window_check(host_, config_);
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_FALSE(*refused);
    EXPECT_EQ(state_.fields.lock()->operation->id, other->id);
    EXPECT_FALSE(cancel_update_window_operation(state_)) << "another kind's check is not the window's to cancel";
    finish_update_operation(state_, other->id);
    // Zero requests show that the refused start never reached the network.
    EXPECT_EQ(server_.requests(), 0);

    auto started = start_update_window_check(host_, config_);
    ASSERT_TRUE(started.ok() && *started);
    // The page is told once, from the main thread.
    ASSERT_TRUE(main_thread.serve_until(ended_with_events(1))) << events_;
    EXPECT_EQ(stored().last_check_status, DesktopUpdateCheckStatus::Ready);
    EXPECT_EQ(event_thread_.load(), std::this_thread::get_id());

    // A stalled feed: the answer comes at once, the status shows a check
    // that can be cancelled, and the cancel ends it without a record.
    ASSERT_TRUE(write_update_up_to_date_preferences("2020-01-01T00:00:00Z").ok());
    feed_answer_ = {200, feed("2.0.0", signature_), 10};
    started = start_update_window_check(host_, config_);
    ASSERT_TRUE(started.ok() && *started);
    // Read without serving the main loop first, so the operation must already be registered when
    // the start returns.
    auto status = build_desktop_update_status(state_, kRunningVersion);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->state, DesktopUpdateState::Checking);
    EXPECT_TRUE(status->can_cancel);
    // Waits up to 60 s (30000 times 2 ms) for the second request. The first check made exactly
    // one, for the feed, so a check does not fetch the package.
    for (int i = 0; i < 30000 && server_.requests() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(server_.requests(), 2);
    EXPECT_TRUE(cancel_update_window_operation(state_));
    EXPECT_FALSE(cancel_update_window_operation(state_)) << "a second cancel finds nothing";
    ASSERT_TRUE(main_thread.serve_until(ended_with_events(2))) << events_;
    EXPECT_EQ(stored().last_check_status, DesktopUpdateCheckStatus::UpToDate);
    EXPECT_EQ(stored().last_checked_at, "2020-01-01T00:00:00Z");
    // Runs whatever is still queued, stopping at the first idle iteration or after 1000, so that a
    // surplus event would be counted below.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    EXPECT_EQ(events_, 2) << "the page was told more than once a check";
}

// The passes build on each other: the first finds a release, the second comes too soon and gives
// no line, and each later check is made due again by writing a failure from 2020, far more than a
// day ago.
TEST_F(UpdateFeedTest, ABackgroundPassLogsItsOutcomeOnlyWhenDue) {
    feed_answer_ = {200, feed("1.9.0", signature_)};
    auto line = run_auto_update_check_pass(host_, config_);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, UpdateLogLine::Level::Info);
    EXPECT_EQ(line->message, "Lumovane desktop update 1.9.0 is available");
    EXPECT_FALSE(run_auto_update_check_pass(host_, config_)) << "checked a moment ago";

    ASSERT_TRUE(
        write_update_failure_preferences("2020-01-01T00:00:00Z", DesktopUpdateCheckStatus::CheckFailed, "x").ok());
    feed_answer_ = {200, feed("1.5.0", signature_)};
    line = run_auto_update_check_pass(host_, config_);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->message, "Lumovane desktop updater found no update");

    ASSERT_TRUE(
        write_update_failure_preferences("2020-01-01T00:00:00Z", DesktopUpdateCheckStatus::CheckFailed, "x").ok());
    // The pass is due but the slot is taken, so it reports a warning with the refusal as its text
    // instead of waiting.
    auto running = begin_update_check_operation(state_, DesktopUpdateOperationKind::UpdateWindow);
    line = run_auto_update_check_pass(host_, config_);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, UpdateLogLine::Level::Warning);
    EXPECT_EQ(line->message, "Lumovane desktop updater check failed: An update operation is already running.");
    finish_update_operation(state_, running->id);

    // An unfinished JSON object makes loading fail before any check begins. This comes last
    // because the settings stay unreadable from here on.
    data_home_.write_settings("{");
    line = run_auto_update_check_pass(host_, config_);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->message.starts_with("Lumovane desktop updater check failed: failed to load desktop config: "))
        << line->message;
    EXPECT_EQ(events_, 2) << "a refused or failed pass sends no event";
}

TEST_F(UpdateFeedTest, WhileAnOperationRunsTheCommandsStartNoCheck) {
    // The refusal below is worded in the stored locale, so the German text also shows that the
    // setting is read.
    ASSERT_TRUE(set_locale_setting("de").ok());
    auto running = begin_update_check_operation(state_, DesktopUpdateOperationKind::UpdateWindow);
    auto now = check_desktop_updates_now(host_);
    ASSERT_FALSE(now.ok());
    EXPECT_EQ(now.error(), "Es läuft bereits ein Update-Vorgang.");

    // Changing the switch is allowed during an operation and leaves that operation alone. The
    // stored status goes to Idle, yet the returned state is Checking, because a running operation
    // takes precedence over the record.
    auto switched = set_update_auto_check_enabled(state_, kRunningVersion, false);
    ASSERT_TRUE(switched.ok()) << switched.error();
    EXPECT_FALSE(switched->auto_check_enabled);
    EXPECT_EQ(switched->state, DesktopUpdateState::Checking);
    EXPECT_EQ(stored().last_check_status, DesktopUpdateCheckStatus::Idle);
    EXPECT_EQ(state_.fields.lock()->operation->id, running->id);
    EXPECT_EQ(events_, 0);
}

TEST_F(UpdateFeedTest, AVerifiedPackageIsKeptWithItsProgress) {
    // With and without a declared length: the progress callback gets a total only in the first
    // case, and the download must succeed in both.
    for (bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared length" : "no length");
        // Clears the package kept by the previous round, so the listing at the end shows only what
        // this round left.
        std::filesystem::remove_all(downloads_);
        std::filesystem::create_directories(downloads_);
        package_answer_ = {200, package_, std::string::npos, declared};
        feed_answer_ = {200, feed("1.9.0", signature_)};
        auto updater = build_desktop_updater(config_, UpdateVersionAcceptance::NewerThanCurrent);
        ASSERT_TRUE(updater.ok());
        // The updater is built from the config alone, which knows nothing of the host's extra CA,
        // so it has to be set again here.
        updater->extra_ca_file = ca_file_.string();
        auto release = fetch_update_release(updater.value(), kRunningVersion);
        ASSERT_TRUE(release.ok() && release.value());
        uint64_t received = 0;
        std::optional<uint64_t> total;
        auto kept = download_update_package(
            updater.value(), *release.value(), downloads_ / "package.tar.gz",
            [&](uint64_t chunk, std::optional<uint64_t> t) {
                // The callback reports the size of each new piece, not a running sum, so the
                // caller adds them up.
                received += chunk;
                total = t;
            },
            nullptr);
        ASSERT_TRUE(kept.ok()) << kept.error();
        EXPECT_EQ(read_file(kept.value()), package_);
        EXPECT_EQ(received, package_.size());
        EXPECT_EQ(total, declared ? std::optional<uint64_t>(package_.size()) : std::nullopt);
        // A single name means that no partial file is left beside the kept package.
        EXPECT_EQ(downloads(), std::vector<std::string>{"package.tar.gz"});
    }
}

// Each case must leave the folder empty. The signature's key and the version it names are judged
// before any request, so a release that fails there costs no download; damaged content shows only
// once the bytes are in.
TEST_F(UpdateFeedTest, AFailedOrCancelledDownloadKeepsNothing) {
    std::string flipped = package_;
    // Flips one bit in the middle and keeps the length, so nothing but the signature can tell the
    // difference.
    flipped[flipped.size() / 2] ^= 1;
    ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}), 0);
    ASSERT_EQ(run_tool({"minisign", "-S", "-s", path("other.sec"), "-m", path("package.tar.gz"), "-x",
                        path("other.minisig")}),
              0);
    // Signed as the release tool signs, but for other releases.
    auto signed_as = [&](const std::string& name, std::vector<std::string> comment) {
        std::vector<std::string> argv = {"minisign", "-S",      "-s", path("key.sec"), "-m", path("package.tar.gz"),
                                         "-x",       path(name)};
        // With no extra arguments minisign writes a trusted comment of its own, which does not
        // name a release.
        argv.insert(argv.end(), comment.begin(), comment.end());
        EXPECT_EQ(run_tool(argv), 0);
        return base64_of(read_file(path(name)));
    };
    auto updater = build_desktop_updater(config_, UpdateVersionAcceptance::NewerThanCurrent);
    ASSERT_TRUE(updater.ok());
    updater->extra_ca_file = ca_file_.string();
    struct {
        const char* name;
        HttpsTestServer::Answer package;
        std::string signature;
        // Cancels from inside the progress callback, on the window's operation that this case
        // began.
        bool cancel;
        DesktopUpdateErrorKind kind;
        std::string error_start;
        bool fetched;  // whether the package was asked for at all
    } cases[] = {
        {"a flipped byte",
         {200, flipped},
         signature_,
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is not valid: package signature verification failed",
         true},
        {"another key",
         {200, package_},
         base64_of(read_file(path("other.minisig"))),
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is not valid: signature key id ",
         false},
        {"signed for an older version",
         {200, package_},
         signed_as("old.minisig", {"-t", "lumovane-desktop 1.4.0"}),
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is for version 1.4.0, not 1.9.0",
         false},
        {"signed for a version that only begins alike",
         {200, package_},
         signed_as("longer.minisig", {"-t", "lumovane-desktop 1.9.0.1"}),
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is for version 1.9.0.1, not 1.9.0",
         false},
        {"signed without a version",
         {200, package_},
         signed_as("bare.minisig", {"-t", "lumovane-desktop"}),
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is for no version, not 1.9.0",
         false},
        {"the tool's own trusted comment",
         {200, package_},
         signed_as("plain.minisig", {}),
         false,
         DesktopUpdateErrorKind::Failed,
         "update package signature is not for a lumovane-desktop release",
         false},
        {"not found",
         {404, "gone"},
         signature_,
         false,
         DesktopUpdateErrorKind::Failed,
         "failed to download the update package: status: the server answered 404",
         true},
        {"cancel during the download",
         {200, package_, 1024 * 1024},
         signature_,
         true,
         DesktopUpdateErrorKind::Canceled,
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package_answer_ = c.package;
        // Decoded here, as the check (which refuses another key's release) would have.
        auto release = decode_update_feed(200, feed("1.9.0", c.signature));
        ASSERT_TRUE(release.ok() && release.value()) << (release.ok() ? "" : release.error());
        // The server counts over the whole test, so a case can only look at the increase.
        const int requests_before = server_.requests();
        auto install = begin_update_install_operation(state_, "1.9.0", DesktopUpdateOperationKind::UpdateWindow);
        ASSERT_TRUE(install.ok());
        uint64_t received = 0;
        auto kept = download_update_package(
            updater.value(), *release.value(), downloads_ / "package.tar.gz",
            [&](uint64_t chunk, std::optional<uint64_t> total) {
                // Goes to state_ under this operation's id, as progress of a running install.
                record_download_progress(state_, install->id, chunk, total);
                received += chunk;
                // The server stalls after 1 MiB: the cancel has to end a silent transfer.
                if (c.cancel && received == 1024 * 1024) {
                    // The pieces add up to exactly 1 MiB when the server falls silent, and none
                    // follow, so this runs once. The package is longer than that, so the transfer
                    // is still incomplete.
                    EXPECT_TRUE(cancel_update_window_operation(state_));
                }
            },
            &*install->cancel_receiver);
        ASSERT_FALSE(kept.ok());
        EXPECT_EQ(kept.error_value().kind_as<DesktopUpdateErrorKind>(), c.kind);
        EXPECT_TRUE(kept.error().starts_with(c.error_start)) << kept.error();
        EXPECT_EQ(server_.requests() > requests_before, c.fetched);
        EXPECT_TRUE(downloads().empty());
        // The download does not end the operation it runs under; without this the next case could
        // not begin its install.
        finish_update_operation(state_, install->id);
    }
}

// A host that sends a little now and then would keep the transfer, and with
// it the one update operation, alive for ever; below the floor it ends.
TEST_F(UpdateFeedTest, ATricklingHostEndsTheDownloadAtTheThroughputFloor) {
    auto updater = build_desktop_updater(config_, UpdateVersionAcceptance::NewerThanCurrent);
    ASSERT_TRUE(updater.ok());
    updater->extra_ca_file = ca_file_.string();
    // 2 KB/s against a floor of 16 KiB/s over 2 s. The whole 40 KB would
    // come in 20 s (and then fail its signature): the floor ends it first.
    updater->download_floor = {16 * 1024, seconds(2)};
    package_answer_ = {200, package_.substr(0, 40000)};
    // 200 bytes every 100 ms make 2000 bytes a second, so data keeps arriving and a limit on
    // silence alone would not end the transfer.
    package_answer_.trickle_bytes = 200;
    package_answer_.trickle_every = std::chrono::milliseconds(100);
    auto release = decode_update_feed(200, feed("1.9.0", signature_));
    ASSERT_TRUE(release.ok() && release.value());
    const auto started = std::chrono::steady_clock::now();
    auto kept =
        download_update_package(updater.value(), *release.value(), downloads_ / "package.tar.gz", nullptr, nullptr);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(kept.ok());
    EXPECT_TRUE(kept.error().starts_with("failed to download the update package: timeout: ")) << kept.error();
    // 18 s lies well above the 2 s window of the floor but below the 20 s the whole body needs, so
    // passing means the transfer was cut short.
    EXPECT_LT(took, seconds(18)) << "the whole body came";
}

}  // namespace
}  // namespace lumovane
