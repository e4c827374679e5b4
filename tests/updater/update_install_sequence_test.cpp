// The install sequence against a feed and packages served over https and
// signed by minisign at test time, into a temporary install tree; the
// runtime stop and the restart are the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "src/updater/update_feed.h"
#include "src/updater/update_install.h"
#include "src/updater/update_preferences.h"
#include "src/updater/update_texts.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/update_package_writer.h"
#include "tests/updater/updater_test_support.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using T = PackageEntry::Type;
using Kind = DesktopUpdateErrorKind;
using S = DesktopUpdateCheckStatus;

// Used both for the endpoint in the config and for the comparison in answer(), so the request and
// the served path cannot drift apart.
constexpr std::string_view kFeedPath = "/desktop/stable/latest.json";

// SetUp signs real packages with a fresh key and points the config and host at the local server. A
// test then sets feed_answer_, builds an install tree, begins an operation and runs the install on
// it. The host's callbacks only count and return what the flags say, so the process under test is
// neither stopped nor replaced.
class UpdateInstallSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // -W makes the key without a password, so the signing runs below do not wait for input.
        // Without the key files no later step can work, hence the ASSERT.
        ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}), 0);
        const PackageEntry runtime{T::File, "desktop-release/bin/lumovane_desktop", "new runtime", 0755};
        const PackageEntry shell{T::File, "lumovane-desktop-shell", "new shell", 0755};
        good_ = make_update_package({{T::File, "lumovane-desktop", "new program", 0755},
                                     shell,
                                     runtime,
                                     {T::File, "desktop-release/marker", "new tree"}});
        // Both incomplete packages get valid signatures below. They therefore pass verification
        // and are refused only for what they hold.
        no_program_ = make_update_package({runtime, {T::File, "desktop-release/marker", "new tree"}});
        no_runtime_ = make_update_package({{T::File, "lumovane-desktop", "new program", 0755}, shell});
        // A real release of its own, older version, validly signed for it.
        old_ = make_update_package({{T::File, "lumovane-desktop", "old release", 0755},
                                    {T::File, "lumovane-desktop-shell", "old shell", 0755},
                                    {T::File, "desktop-release/bin/lumovane_desktop", "old runtime", 0755}});
        // The trusted comment is covered by the signature and names the version that the package
        // is for. The install compares that version with the one the feed offers, so a valid
        // signature alone is not enough: old_signature_ names 1.4.0 and fails when the feed says
        // 1.9.0.
        good_signature_ = sign("good", good_, "lumovane-desktop 1.9.0");
        good_words_signature_ = sign("good", good_, "lumovane-desktop 1.9.0 built by the release tool");
        no_program_signature_ = sign("no-program", no_program_, "lumovane-desktop 1.9.0");
        no_runtime_signature_ = sign("no-runtime", no_runtime_, "lumovane-desktop 1.9.0");
        old_signature_ = sign("old", old_, "lumovane-desktop 1.4.0");
        // The config takes the Base64 of the whole public key file, just as the feed carries the
        // Base64 of a whole signature file.
        config_.pubkey = base64_of(read_file(path("key.pub")));
        config_.endpoints = {server_.origin() + std::string(kFeedPath)};
        host_.state = &state_;
        // Lies between the old package's 1.4.0 and the new one's 1.9.0. A feed that offers 1.5.0
        // itself has nothing to install.
        host_.running_version = "1.5.0";
        // The same file is given to server_, so the install's client can verify the test server's
        // certificate.
        host_.extra_ca_file = ca_file_.string();
        host_.install_dir = app_;
        // True lets the install go on to swap and restart; false tells it that another shutdown
        // will end the process, and then restart must not be called. The call comes after staging,
        // so stops_ also tells whether an install got that far.
        host_.stop_runtime = [this] {
            ++stops_;
            // A staged tree that vanished makes the swap itself fail.
            if (lose_staged_tree_) fs::remove_all(update_staging_dir(app_));
            return !shutdown_under_way_;
        };
        // Unlike a real exec, a successful restart returns here, which is why the install can
        // report End::Restarted. The count goes up before the failure is returned, so a failed
        // restart counts as one too.
        host_.restart = [this] {
            ++restarts_;
            if (restart_fails_) return platform::Status(platform::make_error("exec failed"));
            return platform::ok_status();
        };
        host_.exit = [this] { ++exits_; };
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    // Signs as the release tool does, with the trusted comment given.
    std::string sign(const std::string& name, const std::string& package, const std::string& trusted_comment) {
        // The package is written under its own name because minisign signs a file, and the
        // signature goes beside it as name.sig. The run is checked with EXPECT, since ASSERT
        // cannot be used in a function that returns a value.
        write_file(path(name), package);
        EXPECT_EQ(run_tool({"minisign", "-S", "-s", path("key.sec"), "-m", path(name), "-x", path(name + ".sig"), "-t",
                            trusted_comment}),
                  0);
        return base64_of(read_file(path(name + ".sig")));
    }

    // package is the server path without its leading slash: "good" becomes origin + "/good", which
    // answer() serves. The values are not escaped, so they must be free of quotes and backslashes,
    // as Base64 is.
    std::string feed(std::string_view version, std::string_view package, std::string_view signature) const {
        return std::string(R"({"version":")") + std::string(version) +
               R"(","notes":"Next.","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
               server_.origin() + "/" + std::string(package) + R"(","signature":")" + std::string(signature) +
               R"("}}})";
    }

    HttpsTestServer::Answer answer(const std::string& target) {
        // Read at the time of the request, so a test must set feed_answer_ before it starts the
        // install.
        if (target == kFeedPath) return feed_answer_;
        if (target == "/good") return {200, good_};
        if (target == "/no-program") return {200, no_program_};
        if (target == "/no-runtime") return {200, no_runtime_};
        if (target == "/old") return {200, old_};
        if (target == "/stalled") return stalled_;
        if (target == "/flipped") {
            std::string body = good_;
            // Flips the lowest bit of the middle byte, so that 0x41 would become 0x40. The length
            // stays the same, which leaves the signature check to notice the change.
            body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
            return {200, body};
        }
        return {404, "not found"};
    }

    // The install of 1.9.0 that `started` began from the update window, with
    // the feed's release as the ready update in memory.
    template <typename Started>
    UpdateInstallRequest window_request_from_memory(Started& started) const {
        // Moves the cancel receiver out of started, so it can be called once for each operation;
        // started.id stays usable for finish_update_operation. A template serves because the type
        // of started is not spelled out.
        UpdateInstallRequest request;
        request.id = started.id;
        request.version = "1.9.0";
        request.config = config_;
        request.cancel = std::move(started.cancel_receiver);
        // value() opens the result and the star opens the optional, so feed_answer_ must already
        // hold a document with a release; a 204 answer has none to open.
        request.ready_update = ReadyDesktopUpdate{*decode_update_feed(200, feed_answer_.body).value(), {}};
        return request;
    }

    void make_install_tree() {
        fs::remove_all(app_);
        // The staging folder is not part of app_, so it needs its own removal for a case to start
        // without leftovers.
        fs::remove_all(update_staging_dir(app_));
        fs::create_directories(app_ / "desktop-release" / "bin");
        write_file(app_ / "lumovane-desktop", "old program");
        ::chmod((app_ / "lumovane-desktop").c_str(), 0755);
        write_file(app_ / "lumovane-desktop-shell", "old shell");
        ::chmod((app_ / "lumovane-desktop-shell").c_str(), 0755);
        write_file(app_ / "desktop-release/bin/lumovane_desktop", "old runtime");
        ::chmod((app_ / "desktop-release/bin/lumovane_desktop").c_str(), 0755);
    }

    // Members are initialized in the order of declaration, and app_ and ca_file_ are built from
    // dir_, so dir_ must stay above them.
    TempDir dir_;
    TempDataHome data_home_;
    fs::path app_ = dir_.path() / "install" / "app";
    fs::path ca_file_ = dir_.path() / "ca.pem";
    std::string good_, no_program_, no_runtime_, old_;
    std::string good_signature_, good_words_signature_, no_program_signature_, no_runtime_signature_, old_signature_;
    HttpsTestServer::Answer feed_answer_;
    HttpsTestServer::Answer stalled_;
    // The handler reads the packages and answers declared above. Members are destroyed in reverse
    // order, so placing server_ after them makes it go first, while what it may still read is
    // alive. It also needs ca_file_ to be initialized.
    HttpsTestServer server_{[this](const std::string& target) { return answer(target); }, ca_file_};
    DesktopUpdaterConfig config_;
    DesktopUpdateRuntimeState state_;
    UpdateInstallHost host_;
    int stops_ = 0;
    int restarts_ = 0;
    int exits_ = 0;
    bool lose_staged_tree_ = false;
    bool shutdown_under_way_ = false;  // stop_runtime answers that another shutdown owns the end
    bool restart_fails_ = false;
};

// Each case runs one whole install and then checks the same things: the result, the host calls,
// the program on disk, the staging folder, the stored check status and the ready update in memory.
TEST_F(UpdateInstallSequenceTest, EachRoadEndsAsItShould) {
    using End = UpdateInstallEnd;
    // How the test's shell behaves after the package is staged.
    enum class Shell { Installs, ShutdownUnderWay, RestartFails, LosesStagedTree };
    struct Case {
        const char* what;
        bool in_memory;  // the feed's release is the stored ready update; else the feed is asked
        HttpsTestServer::Answer feed;
        Shell shell;
        // The kind depends on how far the install came. A package refused while it is staged gives
        // Kind::Failed and stores S::InstallFailed. A swap that fails gives Kind::InstallFailed
        // and stores nothing, and by then the runtime has been stopped.
        std::optional<Kind> error;  // nothing: the new tree is in place
        std::string text;           // a part of the error's plain text
        // 0 means the install ended before the package was verified and staged; 1 means it got
        // that far, whatever came after.
        int stops;
        // The settings file is removed before each case, so NeverChecked means that the install
        // stored no status. A success from memory leaves it so, while a success that asked the
        // feed stores Ready.
        S stored;
        // A failed download or a refused package keeps the ready update for another try. It is
        // gone when the feed fails or offers nothing, and when the release is the version already
        // running.
        std::optional<std::string> memory;  // the ready update's version afterwards
        End end = End::Restarted;           // when there is no error
    } cases[] = {
        {"from memory",
         true,
         {200, feed("1.9.0", "good", good_signature_)},
         Shell::Installs,
         {},
         "",
         1,
         S::NeverChecked,
         "1.9.0"},
        {"feed asked again",
         false,
         {200, feed("1.9.0", "good", good_signature_)},
         Shell::Installs,
         {},
         "",
         1,
         S::Ready,
         "1.9.0"},
        {"more words after the signed version",
         true,
         {200, feed("1.9.0", "good", good_words_signature_)},
         Shell::Installs,
         {},
         "",
         1,
         S::NeverChecked,
         "1.9.0"},
        {"feed offers another version",
         false,
         {200, feed("2.0.0", "good", good_signature_)},
         Shell::Installs,
         Kind::Changed,
         "2.0.0",
         0,
         S::Ready,
         "2.0.0"},
        {"feed offers nothing",
         false,
         {204, ""},
         Shell::Installs,
         Kind::NothingToInstall,
         "No update is available to install.",
         0,
         S::UpToDate,
         std::nullopt},
        {"feed fails",
         false,
         {500, "oops"},
         Shell::Installs,
         Kind::Failed,
         "HTTP status 500",
         0,
         S::DownloadFailed,
         std::nullopt},
        {"the release is the running one",
         true,
         {200, feed("1.5.0", "good", good_signature_)},
         Shell::Installs,
         Kind::NothingToInstall,
         "No update is available to install.",
         0,
         S::UpToDate,
         std::nullopt},
        {"a flipped byte",
         true,
         {200, feed("1.9.0", "flipped", good_signature_)},
         Shell::Installs,
         Kind::Failed,
         "signature",
         0,
         S::DownloadFailed,
         "1.9.0"},
        // An old release with its own valid signature, offered as newer.
        {"an older release's package",
         false,
         {200, feed("1.9.0", "old", old_signature_)},
         Shell::Installs,
         Kind::Failed,
         "update package signature is for version 1.4.0, not 1.9.0",
         0,
         S::DownloadFailed,
         "1.9.0"},
        {"a signature for the version offered before",
         true,
         {200, feed("2.0.0", "good", good_signature_)},
         Shell::Installs,
         Kind::Failed,
         "update package signature is for version 1.9.0, not 2.0.0",
         0,
         S::DownloadFailed,
         "2.0.0"},
        {"no program in the package",
         true,
         {200, feed("1.9.0", "no-program", no_program_signature_)},
         Shell::Installs,
         Kind::Failed,
         "update package holds no lumovane-desktop",
         0,
         S::InstallFailed,
         "1.9.0"},
        {"no runtime in the package",
         true,
         {200, feed("1.9.0", "no-runtime", no_runtime_signature_)},
         Shell::Installs,
         Kind::Failed,
         "update package holds no desktop-release folder",
         0,
         S::InstallFailed,
         "1.9.0"},
        {"the swap fails",
         true,
         {200, feed("1.9.0", "good", good_signature_)},
         Shell::LosesStagedTree,
         Kind::InstallFailed,
         "the staged tree cannot take its place",
         1,
         S::NeverChecked,
         "1.9.0"},
        // The user quit while the package unpacked: the exit sequence stops
        // the runtime and ends the process, so the install does not exec.
        {"a shutdown under way",
         true,
         {200, feed("1.9.0", "good", good_signature_)},
         Shell::ShutdownUnderWay,
         {},
         "",
         1,
         S::NeverChecked,
         "1.9.0",
         End::LeftToShutdown},
        // The new tree is in place: a failed exec records no failure and ends the process.
        {"the restart fails",
         true,
         {200, feed("1.9.0", "good", good_signature_)},
         Shell::RestartFails,
         {},
         "",
         1,
         S::NeverChecked,
         "1.9.0",
         End::Exited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that succeeds leaves the new program in app_, so the old tree is built again for
        // the next one.
        make_install_tree();
        fs::remove(data_home_.settings_file());
        // The lock is held by a temporary and released at the end of this statement, before the
        // calls below that take state_ themselves.
        state_.fields.lock()->ready_update.reset();
        stops_ = restarts_ = exits_ = 0;
        lose_staged_tree_ = c.shell == Shell::LosesStagedTree;
        shutdown_under_way_ = c.shell == Shell::ShutdownUnderWay;
        restart_fails_ = c.shell == Shell::RestartFails;
        feed_answer_ = c.feed;

        UpdateInstallRequest request;
        // An App operation: the request gets no cancel receiver here, unlike the update window's
        // in the tests below.
        auto started = begin_update_install_operation(state_, "1.9.0", DesktopUpdateOperationKind::App);
        ASSERT_TRUE(started.ok());
        request.id = started->id;
        // The version the user agreed to, the same in each case. When the feed is asked and
        // answers 2.0.0, the mismatch ends as Kind::Changed before anything is downloaded.
        request.version = "1.9.0";
        request.config = config_;
        // The release goes both into the request, which spares the install from asking the feed,
        // and into state_, where the last check of the case looks for it. These cases need a feed
        // body with a release, because the optional is opened unchecked.
        if (c.in_memory) {
            auto release = decode_update_feed(200, c.feed.body).value();
            request.ready_update = ReadyDesktopUpdate{*release, {}};
            store_ready_update(state_, *request.ready_update);
        }
        auto outcome = run_desktop_update_install(host_, std::move(request));
        // Uses started->id because request has been moved from. The operation is ended before the
        // next case begins its own.
        finish_update_operation(state_, started->id);

        if (c.error) {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(outcome.error_value().kind_as<DesktopUpdateErrorKind>(), *c.error);
            EXPECT_NE(outcome.error().find(c.text), std::string::npos) << outcome.error();
        } else {
            ASSERT_TRUE(outcome.ok()) << outcome.error();
            EXPECT_EQ(outcome.value(), c.end);
        }
        // A case without an expected error has the new tree in place, even when no restart
        // followed or the restart failed.
        const bool installed = !c.error.has_value();
        // With a shutdown under way the new tree is installed but restarts_ stays 0. With
        // RestartFails it is 1, and exits_ is 1 as well, since the process must not go on running
        // from a replaced tree.
        EXPECT_EQ(restarts_, installed && c.shell != Shell::ShutdownUnderWay ? 1 : 0);
        EXPECT_EQ(exits_, c.shell == Shell::RestartFails ? 1 : 0);
        EXPECT_EQ(stops_, c.stops);
        EXPECT_EQ(read_file(app_ / "lumovane-desktop"), installed ? "new program" : "old program");
        // Holds for each ending, including the case where stop_runtime has already removed the
        // staged tree.
        EXPECT_FALSE(fs::exists(update_staging_dir(app_)));
        EXPECT_EQ(load_desktop_runtime_config().value().updates.last_check_status, c.stored);
        // This guard lives to the end of the loop body, so calls that lock state_ belong above it.
        auto fields = state_.fields.lock();
        EXPECT_EQ(fields->ready_update ? std::optional<std::string>(fields->ready_update->version()) : std::nullopt,
                  c.memory);
    }
}

TEST_F(UpdateInstallSequenceTest, ACancelBeforeTheDownloadEndsWritesNothing) {
    make_install_tree();
    feed_answer_ = {200, feed("1.9.0", "good", good_signature_)};
    auto started = begin_update_install_operation(state_, "1.9.0", DesktopUpdateOperationKind::UpdateWindow);
    ASSERT_TRUE(started.ok());
    // Checked here because the receiver is moved into the request below. The cancel is sent before
    // the install starts, so it is already waiting when the download begins.
    ASSERT_TRUE(started->cancel_receiver);
    ASSERT_TRUE(cancel_update_window_operation(state_));
    // From memory, so that the cancel meets the download on this thread.
    auto outcome = run_desktop_update_install(host_, window_request_from_memory(*started));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error_value().kind_as<DesktopUpdateErrorKind>(), Kind::Canceled);
    EXPECT_EQ(stops_, 0);
    // The fixture starts without a settings file, so its absence shows that a cancel stores no
    // check status, not even a failed one.
    EXPECT_FALSE(fs::exists(data_home_.settings_file()));
    EXPECT_EQ(read_file(app_ / "lumovane-desktop"), "old program");
}

// While it arrives the package is in the staging folder, in a file only
// its owner can read and that has no name, so it goes with the download
// whatever ends it; a cancel takes the staging folder with it.
TEST_F(UpdateInstallSequenceTest, ThePackageArrivesInAPrivateUnnamedFileOfTheStagingFolder) {
    make_install_tree();
    feed_answer_ = {200, feed("1.9.0", "stalled", good_signature_)};
    // The third value is how many bytes are sent before the server holds the answer back. With
    // half the package sent, the download can neither finish nor fail on its own while the file is
    // examined.
    stalled_ = {200, good_, good_.size() / 2};
    auto started = begin_update_install_operation(state_, "1.9.0", DesktopUpdateOperationKind::UpdateWindow);
    ASSERT_TRUE(started.ok());
    UpdateInstallRequest request = window_request_from_memory(*started);
    // Filled by the install thread and read only after join(), which makes the write visible here
    // without a lock.
    std::optional<platform::Result<UpdateInstallEnd>> outcome;
    std::thread install([&] { outcome.emplace(run_desktop_update_install(host_, std::move(request))); });

    // The closing slash keeps a folder whose name merely begins with the staging folder's name
    // from matching.
    const std::string staging = update_staging_dir(app_).string() + "/";
    // The descriptor of the package file, once half of it has come.
    auto package_file = [&]() -> std::optional<struct stat> {
        // The install runs in this process, so its open file is listed here even without a name in
        // any folder. Calling stat on the entry goes through the descriptor to the file itself.
        // The other thread may close descriptors during the walk, so a link that cannot be read is
        // skipped and not treated as a failure.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(entry.path(), error).string();
            struct stat info {};
            if (!error && target.starts_with(staging) && ::stat(entry.path().c_str(), &info) == 0 &&
                static_cast<std::size_t>(info.st_size) == good_.size() / 2)
                return info;
        }
        return std::nullopt;
    };
    std::optional<struct stat> file;
    // Waits at most 1000 * 20 ms = 20 s for the half to arrive. A file that is still shorter does
    // not match and is looked at again on the next round.
    for (int i = 0; i < 1000 && !file; ++i) {
        file = package_file();
        if (!file) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(file.has_value()) << "no package file in " << staging;
    EXPECT_TRUE(S_ISREG(file->st_mode));
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so 0600 means that none
    // of them is set either.
    EXPECT_EQ(file->st_mode & 07777, 0600u);
    EXPECT_EQ(file->st_nlink, 0u) << "the package file has a name";
    EXPECT_TRUE(fs::is_empty(update_staging_dir(app_)));

    // The server still holds back the second half, so it is this cancel that ends the download and
    // lets join() return.
    EXPECT_TRUE(cancel_update_window_operation(state_));
    install.join();
    finish_update_operation(state_, started->id);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error_value().kind_as<DesktopUpdateErrorKind>(), Kind::Canceled);
    EXPECT_FALSE(fs::exists(update_staging_dir(app_)));
    // The thread has ended, so a descriptor still open on the half-written package would be a
    // leak.
    EXPECT_FALSE(package_file().has_value());
    EXPECT_EQ(read_file(app_ / "lumovane-desktop"), "old program");
}

}  // namespace
}  // namespace lumovane::testing
