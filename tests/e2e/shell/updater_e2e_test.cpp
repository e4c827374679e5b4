// The updater's check from the local runtime's page of the real binary: a
// feed served over https by a CA made for the test and packages signed with
// a minisign key made for the test, both handed to the test build through
// its environment.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/updater/https_test_server.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/desktop/stable/latest.json";
constexpr const char* kPackagePath = "/package.tar.gz";

// Replaces every "@AT@" with `at` as a JSON string.
std::string with_time(std::string text, const std::string& at) {
    const std::string quoted = compact(platform::json::Value(at));
    for (auto pos = text.find("@AT@"); pos != std::string::npos; pos = text.find("@AT@", pos + quoted.size()))
        text.replace(pos, 4, quoted);
    return text;
}

class UpdaterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const auto dir = shell_.root();
        const std::string pub = (dir / "key.pub").string();
        const std::string sec = (dir / "key.sec").string();
        const std::string package = (dir / "package.tar.gz").string();
        ASSERT_TRUE(run_command({"minisign", "-G", "-W", "-p", pub, "-s", sec}));
        write_file(package, std::string(64 * 1024, 'p'));
        ASSERT_TRUE(run_command({"minisign", "-S", "-s", sec, "-m", package, "-x", package + ".minisig", "-t",
                                 "lumovane-desktop 1.9.0"}));
        signature_ = base64_of(read_file(package + ".minisig"));
        shell_.set_env("LUMOVANE_TEST_UPDATER_ENDPOINT", server_.origin() + kFeedPath);
        shell_.set_env("LUMOVANE_TEST_UPDATER_PUBKEY", base64_of(read_file(pub)));
        shell_.set_env("LUMOVANE_TEST_UPDATER_CA_FILE", ca_file_.string());
        // A member the updater never sets must survive its writes.
        std::string settings = read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json");
        settings.replace(settings.find("\"show_tray_icon\": true"), 22, "\"show_tray_icon\": false");
        settings.replace(settings.find("\"last_notified_ready_version\": null"), 35,
                         "\"last_notified_ready_version\": \"1.7.0\"");
        write_file(shell_.settings_file(), settings);
    }

    std::string feed(const std::string& version, const std::string& signature) const {
        return R"({"version":")" + version +
               R"(","notes":"Faster start.\r\nFixes.","pub_date":"2026-03-01T23:30:00-02:00",)"
               R"("release_notes_url":" https://lumovane.com/notes/1.9.0 ","platforms":{"linux-x86_64":{"url":")" +
               server_.origin() + kPackagePath + R"(","signature":")" + signature + R"("}}})";
    }

    HttpsTestServer::Answer answer(const std::string& target) {
        std::lock_guard lock(mutex_);
        targets_.insert(target);
        if (target == kFeedPath) return feed_answer_;
        return {404, "not found"};
    }
    void set_feed(HttpsTestServer::Answer a) {
        std::lock_guard lock(mutex_);
        feed_answer_ = std::move(a);
    }
    bool requested(const std::string& target) {
        std::lock_guard lock(mutex_);
        return targets_.count(target) > 0;
    }

    ShellProcess shell_{"updater"};
    std::filesystem::path ca_file_ = shell_.root() / "ca.pem";
    std::string signature_;
    std::mutex mutex_;
    HttpsTestServer::Answer feed_answer_;
    std::set<std::string> targets_;
    HttpsTestServer server_{[this](const std::string& target) { return answer(target); }, ca_file_};
};

// Each stage checks once and reads the status; the page counts the status
// events from the stage's start until 1.5 s after its last answer.
TEST_F(UpdaterEndToEnd, ACheckFromThePageRecordsTheFeedsAnswerAndTellsThePageOnce) {
    const std::string stage = "[['desktop_update_check_now', {}], ['desktop_update_status', {}]]";
    const std::string bad_signature = base64_of("untrusted comment: not a signature\nAAAA\n");
    const std::string nothing_found = R"("ready_version":null,"release_notes":null,"release_date":null,)"
                                      R"("release_notes_url":null,)";
    const std::string found = R"("ready_version":"1.9.0","release_notes":"Faster start.\nFixes.",)"
                              R"("release_date":"2026-03-01","release_notes_url":"https://lumovane.com/notes/1.9.0",)";
    const std::string nothing_kept = R"("ready_version":null,"ready_release_date":null,)"
                                     R"("ready_release_notes_url":null,"ready_notes":null,)";
    const std::string kept = R"("ready_version":"1.9.0","ready_release_date":"2026-03-01",)"
                             R"("ready_release_notes_url":"https://lumovane.com/notes/1.9.0",)"
                             R"("ready_notes":"Faster start.\nFixes.",)";
    struct {
        const char* name;
        HttpsTestServer::Answer feed;
        // The check's rejection; empty: it answers the status.
        std::string error;
        std::string state;
        std::string release;  // the status's ready and release members
        std::string record;   // the settings' ready members
    } cases[] = {
        // Nothing is kept from a release whose signature is unusable.
        {"a bad signature", {200, feed("1.9.0", bad_signature)},
         "the update package signature is unusable: ", "check_failed", nothing_found, nothing_kept},
        {"no update", {204, ""}, "", "up_to_date", nothing_found, nothing_kept},
        {"a newer release", {200, feed("1.9.0", signature_)}, "", "available", found, kept},
        // A failed check keeps the release found before.
        {"a failing feed", {500, "down"}, "the update feed answered HTTP status 500", "check_failed", found, kept},
    };
    std::vector<std::string> stages(std::size(cases), stage);
    PageCalls page(shell_, stages, 1500ms);
    set_feed(cases[0].feed);
    ASSERT_GT(shell_.start(), 0);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        set_feed(c.feed);
        page.open_stage(i);
        auto report = page.report(i, kStartLimit);
        ASSERT_TRUE(report) << shell_.err();
        EXPECT_EQ(compact(report->get("events")), "1") << "one status event per check";

        auto settings = platform::json::parse(read_file(shell_.settings_file()));
        ASSERT_TRUE(settings.ok());
        const platform::json::Value& updates = settings->get("updates");
        const std::string* at = updates.get("last_checked_at").as_string();
        ASSERT_NE(at, nullptr);
        const std::string* last_error = updates.get("last_error").as_string();
        const std::string stored_error = last_error ? compact(platform::json::Value(*last_error)) : "null";
        if (c.error.empty()) {
            EXPECT_EQ(last_error, nullptr);
        } else {
            ASSERT_NE(last_error, nullptr);
            EXPECT_EQ(last_error->rfind(c.error, 0), 0u) << *last_error;
        }
        const std::string record_status = c.state == "available" ? "ready" : c.state;
        EXPECT_EQ(compact(updates), with_time(R"({"auto_check_enabled":true,"last_checked_at":@AT@,"last_check_status":")" +
                                                  record_status + R"(","last_error":)" + stored_error + "," +
                                                  c.record + R"("last_notified_ready_version":"1.7.0"})",
                                              *at));

        const std::string status =
            with_time(R"({"current_version":"1.5.0","auto_check_enabled":true,"can_manage_updates":true,)"
                      R"("can_cancel":false,"disabled_reason":null,"state":")" + c.state + "\"," + c.release +
                          R"("last_checked_at":@AT@,"last_error":)" + stored_error +
                          R"(,"download_version":null,"downloaded_bytes":0,"download_total_bytes":null})",
                      *at);
        const platform::json::Value& results = report->get("results");
        const std::string check = compact(results.element(0));
        if (c.error.empty()) {
            EXPECT_EQ(check, R"({"ok":true,"value":)" + status + "}");
        } else {
            EXPECT_EQ(check.rfind(R"({"ok":false,"error":")" + c.error, 0), 0u) << check;
        }
        EXPECT_EQ(compact(results.element(1)), R"({"ok":true,"value":)" + status + "}");
    }
    // The check only reads the feed; a package is fetched only to install.
    EXPECT_FALSE(requested(kPackagePath));
}

}  // namespace
}  // namespace lumovane::testing
