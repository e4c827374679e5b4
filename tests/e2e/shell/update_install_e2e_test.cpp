// Installing an update with the real binary run from an install tree of its
// own: a feed and a package signed at test time are served over https on
// 127.0.0.1, and the runtime page asks for the install.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/support/processes.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/update_package_writer.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/desktop/stable/latest.json";
// A start, the download and unpacking of the package, and the start of what
// it installed.
constexpr auto kInstallLimit = 2 * kStartLimit;

// The page asks for the install once per load of the runtime's main page and
// reports a rejection; a successful install restarts before any answer.
constexpr const char* kInstallScript =
    "if (location.pathname === '/') window.__lumovaneIpc.invoke('desktop_update_install_ready', {})"
    ".then(() => fetch('/report?resolved'), (e) => fetch('/report?' + encodeURIComponent(String(e))));";

// Entries of the new release that only their owner may read, with their modes.
const std::pair<const char*, mode_t> kOwnerOnly[] = {
    {"desktop-release/own", S_IFDIR | 0700},
    {"desktop-release/own/tool", 0700},
    {"desktop-release/credentials.conf", 0600},
    {"desktop-release/read-only.conf", 0400},
};

int count(const std::vector<std::string>& phases, const std::string& phase) {
    return static_cast<int>(std::count(phases.begin(), phases.end(), phase));
}

void copy_tree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class UpdateInstallEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LUMOVANE_TEST_HOOKS
        GTEST_SKIP() << "the test feed and key need a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
        const fs::path build(LUMOVANE_BINARY_DIR);
        lay_install_tree(build);
        if (HasFatalFailure()) return;

        // The new tree: the same program, the runtime behind a start script
        // that drops the page script (so the new shell does not install
        // again) and a marker file.
        const fs::path next = shell_.root() / "next";
        fs::create_directories(next / "desktop-release" / "bin");
        // Its launcher notes that it ran: a restart starts the program as users
        // do, through the launcher now at the install path.
        fs::copy_file(build / "lumovane-desktop-shell", next / "lumovane-desktop-shell");
        fs::copy_file(build / "lumovane-desktop", next / "launcher");
        write_file(next / "lumovane-desktop", "#!/bin/sh\necho ran >> '" + new_launcher_ran().string() +
                                                  "'\nexec \"$(dirname \"$0\")/launcher\" \"$@\"\n");
        ::chmod((next / "lumovane-desktop").c_str(), 0755);
        fs::copy_file(build / "desktop-release" / "bin" / "lumovane_desktop", next / "desktop-release/bin/fixture");
        write_file(next / "desktop-release/bin/lumovane_desktop",
                   "#!/bin/sh\nunset LUMOVANE_FIXTURE_PAGE_SCRIPT\nexec \"$(dirname \"$0\")/fixture\" \"$@\"\n");
        ::chmod((next / "desktop-release/bin/lumovane_desktop").c_str(), 0755);
        write_file(next / "desktop-release/update-marker", "new tree");
        // What the release keeps to its owner: a folder, a program and a file.
        for (const auto& [name, mode] : kOwnerOnly) {
            const fs::path entry = next / name;
            if (mode & S_IFDIR)
                fs::create_directories(entry);
            else
                write_file(entry, "#!/bin/sh\n");
            ::chmod(entry.c_str(), mode & 07777);
        }
        package_ = make_update_package_from_tree(next);

        const fs::path package_file = shell_.root() / "package.tar.gz";
        write_file(package_file, package_);
        ASSERT_TRUE(run_command({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}));
        // Signed as the release tool signs: for the version the feed offers.
        ASSERT_TRUE(run_command({"minisign", "-S", "-s", path("key.sec"), "-m", package_file.string(), "-x",
                                 path("package.minisig"), "-t", "lumovane-desktop 99.0.0"}));
        signature_ = base64_of(read_file(path("package.minisig")));

        shell_.set_program(launcher());
        shell_.set_env("LUMOVANE_TEST_UPDATER_ENDPOINT", server_.origin() + kFeedPath);
        shell_.set_env("LUMOVANE_TEST_UPDATER_PUBKEY", base64_of(read_file(path("key.pub"))));
        shell_.set_env("LUMOVANE_TEST_UPDATER_CA_FILE", ca_file_.string());
        shell_.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests_.string());
        shell_.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kInstallScript);
        // The last check found 99.0.0; nothing of it is in memory after a start.
        write_file(shell_.settings_file(),
                   R"({"active_profile":"local","remote_server":null,"show_tray_icon":false,"locale":"en",)"
                   R"("global_shortcut":null,"updates":{"auto_check_enabled":false,"last_check_status":"ready",)"
                   R"("ready_version":"99.0.0"}})");
    }

    // The install tree: this build's program and runtime.
    virtual void lay_install_tree(const fs::path& build) {
        fs::create_directories(app_);
        for (const char* program : {"lumovane-desktop", "lumovane-desktop-shell"})
            fs::copy_file(build / program, app_ / program);
        copy_tree(build / "desktop-release", app_ / "desktop-release");
    }
    // What the test starts.
    virtual fs::path launcher() const { return app_ / "lumovane-desktop"; }

    std::string path(const std::string& name) const { return (shell_.root() / name).string(); }

    HttpsTestServer::Answer answer(const std::string& target) {
        if (target == kFeedPath)
            return {200, R"({"version":"99.0.0","notes":"Next.","pub_date":"2026-12-01T00:00:00Z",)"
                         R"("platforms":{"linux-x86_64":{"url":")" +
                             server_.origin() + R"(/package.tar.gz","signature":")" + signature_ + R"("}}})"};
        if (target == "/package.tar.gz") {
            std::string body = package_;
            if (flip_byte_) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x01);
            HttpsTestServer::Answer package{200, body};
            package.endless = endless_;
            return package;
        }
        return {404, "not found"};
    }

    // What the page reported after its install request, or "" before.
    std::string report(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            const std::string log = read_file(requests_);
            if (auto at = log.find("/report?"); at != std::string::npos && log.find('\n', at) != std::string::npos)
                return log.substr(at + 8, log.find('\n', at) - at - 8);
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return "";
    }

    bool wait_for_phase_count(pid_t pid, const std::string& phase, int wanted, std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (count(shell_.phases(pid), phase) >= wanted) return true;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    std::string stored_status() const {
        auto settings = platform::json::parse(read_file(shell_.settings_file()));
        if (!settings.ok()) return settings.error();
        const std::string* status = settings->get("updates").get("last_check_status").as_string();
        return status != nullptr ? *status : "";
    }

    bool installed() const { return fs::exists(app_ / "desktop-release/update-marker"); }
    // The same process started a second time, on the new tree, and the
    // staging folder is gone.
    void expect_swapped_and_restarted(pid_t pid) const {
        ASSERT_TRUE(wait_for_phase_count(pid, "runtime_page_finished", 2, kInstallLimit)) << shell_.err();
        EXPECT_EQ(count(shell_.phases(pid), "process_entry"), 2);
        EXPECT_EQ(read_file(new_launcher_ran()), "ran\n");
        EXPECT_TRUE(installed());
        EXPECT_FALSE(fs::exists(staging()));
        EXPECT_NE(shell_.log().find("Lumovane desktop update 99.0.0 is installing; stopping runtime first"),
                  std::string::npos);
    }
    fs::path new_launcher_ran() const { return shell_.root() / "new-launcher-ran"; }
    fs::path staging() const { return app_.parent_path() / ("." + app_.filename().string() + ".update-staging"); }

    ShellProcess shell_{"update-install"};
    fs::path app_ = shell_.root() / "install" / "app";
    fs::path requests_ = shell_.root() / "requests.txt";
    fs::path ca_file_ = shell_.root() / "ca.pem";
    std::string package_;
    std::string signature_;
    std::atomic<bool> flip_byte_{false};
    std::atomic<bool> endless_{false};
    HttpsTestServer server_{[this](const std::string& target) { return answer(target); }, ca_file_};
};

TEST_F(UpdateInstallEndToEnd, InstallSwapsTheTreeAndRestartsTheSamePid) {
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    // The restarted program is the same process: its second start-up
    // reaches the runtime page of the new tree.
    expect_swapped_and_restarted(pid);
    if (HasFatalFailure()) return;
    EXPECT_EQ(report(0s), "") << "a successful install is never answered";
    // The feed was asked again and its release recorded before the download.
    EXPECT_EQ(stored_status(), "ready");
    // What the release keeps to its owner is installed so.
    for (const auto& [name, mode] : kOwnerOnly) {
        struct stat info {};
        ASSERT_EQ(::lstat((app_ / name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 07777, mode & 07777) << name;
    }
}

TEST_F(UpdateInstallEndToEnd, InstallFromTheUpdateWindowSwapsTheTreeAndRestarts) {
    // The runtime page opens the update window, which offers the ready
    // release; its Install button is pressed once it shows.
    shell_.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                   "if (location.pathname === '/') window.__lumovaneIpc.invoke('desktop_update_open_window', {});");
    shell_.set_env(
        "LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT",
        "document.addEventListener('DOMContentLoaded', () => { const timer = setInterval(() => {"
        " const button = document.querySelector('[data-action=\"install\"]');"
        " if (button && !button.closest('[hidden]')) { clearInterval(timer); button.click(); } }, 100); });");
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    expect_swapped_and_restarted(pid);
}

TEST_F(UpdateInstallEndToEnd, AFlippedByteIsRefusedBeforeTheRuntimeStops) {
    flip_byte_ = true;
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    const std::string answer = report(kInstallLimit);
    ASSERT_FALSE(answer.empty()) << shell_.err();
    EXPECT_NE(answer.find("signature"), std::string::npos) << answer;
    // Still the first start, still on its runtime, the tree untouched.
    EXPECT_EQ(count(shell_.phases(pid), "process_entry"), 1);
    EXPECT_FALSE(shell_.wait_exit(500ms, pid).has_value());
    EXPECT_FALSE(installed());
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(stored_status(), "download_failed");
    EXPECT_EQ(shell_.log().find("is installing"), std::string::npos);
}

// A package that never ends is refused at the size cap while the shell's
// memory stays where it was: the bytes go to the staging folder, not into
// a buffer, and nothing of them is left.
TEST_F(UpdateInstallEndToEnd, AnEndlessPackageIsRefusedWithoutTheShellsMemoryGrowing) {
    endless_ = true;
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    const std::string answer = report(150s);
    ASSERT_FALSE(answer.empty()) << shell_.err();
    EXPECT_NE(answer.find("too%20large"), std::string::npos) << answer;
    // The peak above what the shell holds once the download is over: a
    // buffer of the package would have taken half a gigabyte and more.
    const long peak = test_support::status_kib(pid, "VmHWM");
    const long resident = test_support::status_kib(pid, "VmRSS");
    ASSERT_GT(resident, 0);
    RecordProperty("peak_kib", static_cast<int>(peak));
    RecordProperty("resident_kib", static_cast<int>(resident));
    EXPECT_LT(peak - resident, 64 * 1024) << "peak " << peak << " KiB, resident " << resident << " KiB";
    EXPECT_EQ(count(shell_.phases(pid), "process_entry"), 1);
    EXPECT_FALSE(installed());
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(stored_status(), "download_failed");
}

// Quit while the package unpacks: the exit sequence owns the runtime's stop
// and the process's end. The install still puts the new tree in place but
// neither execs while the runtime is being stopped nor records a failure.
TEST_F(UpdateInstallEndToEnd, QuittingWhileThePackageUnpacksEndsTheShellWithTheNewTreeInPlace) {
    // A runtime that outlives the end of its input: the exit sequence is
    // still stopping it (5 s) when the install goes on.
    shell_.set_env("LUMOVANE_FIXTURE_MODE", "ignore-eof");
    const fs::path gate = shell_.root() / "swap-gate";
    shell_.set_env("LUMOVANE_TEST_UPDATE_SWAP_GATE", gate.string());
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    auto logged = [&](const std::string& text, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (shell_.log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    ASSERT_TRUE(logged("Lumovane desktop update 99.0.0 is installing; stopping runtime first", kInstallLimit))
        << shell_.err();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(logged("desktop exit surfaces hidden", kEventLimit)) << shell_.err();
    write_file(gate, "");
    EXPECT_EQ(shell_.wait_exit(kStartLimit, pid), 0) << shell_.err();
    EXPECT_EQ(count(shell_.phases(pid), "process_entry"), 1) << "the install exec'd during the exit sequence";
    EXPECT_TRUE(installed());
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_EQ(stored_status(), "ready") << "a swapped tree is no failed install";
}

TEST_F(UpdateInstallEndToEnd, ACrashBeforeTheSwapLeavesTheOldTreeAndTheNextInstallCleansUp) {
    shell_.set_env("LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", "1");
    const pid_t crashed = shell_.start();
    ASSERT_GT(crashed, 0);
    ASSERT_EQ(shell_.wait_exit(kInstallLimit, crashed), 128 + SIGKILL) << shell_.err();
    EXPECT_FALSE(installed());
    EXPECT_TRUE(fs::exists(staging() / "desktop-release/update-marker")) << "the staged tree was left behind";

    // The old tree starts as before and its page installs again.
    shell_.set_env("LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", "0");
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for_phase_count(pid, "runtime_page_finished", 2, kInstallLimit)) << shell_.err();
    EXPECT_TRUE(installed());
    EXPECT_FALSE(fs::exists(staging()));
}

// A user install, laid by cmake --install under ~/.local and started through
// its bin link: the program's folder under lib/ is the tree the update swaps.
class UserInstallUpdateEndToEnd : public UpdateInstallEndToEnd {
protected:
    UserInstallUpdateEndToEnd() { app_ = prefix_ / "lib/lumovane-desktop"; }
    void lay_install_tree(const fs::path& build) override {
        ASSERT_TRUE(run_command({LUMOVANE_CMAKE_COMMAND, "--install", build.string(), "--prefix", prefix_.string()}));
    }
    fs::path launcher() const override { return prefix_ / "bin/lumovane-desktop"; }

    fs::path prefix_ = shell_.root() / "home/.local";
};

TEST_F(UserInstallUpdateEndToEnd, InstallSwapsTheProgramsFolderAndTheLinkLeadsToTheNewProgram) {
    const pid_t pid = shell_.start();
    ASSERT_GT(pid, 0);
    expect_swapped_and_restarted(pid);
    if (HasFatalFailure()) return;
    // The link still leads into the install path, which now holds the new tree.
    ASSERT_TRUE(fs::is_symlink(launcher()));
    EXPECT_EQ(fs::canonical(launcher()), fs::canonical(app_ / "lumovane-desktop"));
}

}  // namespace
}  // namespace lumovane::testing
