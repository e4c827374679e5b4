// What the shell keeps for the user, on disk: private under the usual umask
// on a first start and after an earlier version's install, and never waited
// on when a named pipe stands where a file belongs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/support/processes.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// The process's umask while a test starts its shell, which inherits it.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

// The type and permission bits.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The type and mode of every directory and file the shell keeps, below the
// shell's data, engine and configuration folders, relative to the test's root.
std::map<std::string, mode_t> kept_modes(const ShellProcess& shell) {
    std::map<std::string, mode_t> modes;
    const fs::path roots[] = {shell.data_dir(), shell.root() / "data" / "com.lumovane.desktop.webview",
                              shell.root() / "config" / "com.lumovane.desktop"};
    for (const fs::path& root : roots) {
        if (!fs::exists(root)) continue;
        modes[fs::relative(root, shell.root()).string()] = mode_of(root);
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!it->is_symlink()) modes[fs::relative(it->path(), shell.root()).string()] = mode_of(it->path());
    }
    return modes;
}

std::string listing(const std::map<std::string, mode_t>& modes) {
    std::string text;
    for (const auto& [path, mode] : modes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
        text += std::string(octal) + " " + path + "\n";
    }
    return text;
}

// Folders 0700 and files 0600; inside the engine's folders only with
// `engine_entries`: what the engine makes while it runs (and as it ends) has
// the umask's modes, inside its 0700 folders, until the next start.
void expect_private(const std::map<std::string, mode_t>& modes, bool engine_entries) {
    std::string open;
    for (const auto& [path, mode] : modes) {
        const bool engine_made = path.find(".webview/") != std::string::npos && !path.ends_with(".webview/cache");
        if ((engine_entries || !engine_made) && (mode & 077) != 0) open += path + "\n";
    }
    EXPECT_EQ(open, "") << listing(modes);
}

void expect(const std::map<std::string, mode_t>& modes, const std::string& path, mode_t mode) {
    auto found = modes.find(path);
    ASSERT_NE(found, modes.end()) << path << " missing:\n" << listing(modes);
    EXPECT_EQ(found->second & 07777, mode) << path << "\n" << listing(modes);
}

void stop(ShellProcess& shell) {
    ::kill(shell.pid(), SIGTERM);
    ASSERT_EQ(shell.wait_exit(30s), std::optional<int>(0)) << shell.err();
}

TEST(PrivateFilesEndToEnd, FirstStartKeepsEverythingPrivate) {
    const Umask usual(022);
    ShellProcess shell("private-first");
    PageCalls page(shell, {"[['desktop_shell_set_locale', {locale: 'de'}]]"});
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(page.report(0, kStartLimit)) << shell.err();
    const auto running = kept_modes(shell);
    std::printf("modes while the first start runs:\n%s", listing(running).c_str());
    expect_private(running, false);
    for (const char* dir :
         {"data/com.lumovane.desktop", "data/com.lumovane.desktop.webview", "data/com.lumovane.desktop.webview/cache"})
        expect(running, dir, 0700);
    for (const char* file :
         {"data/com.lumovane.desktop/desktop-runtime.json", "data/com.lumovane.desktop/.desktop-runtime.lock"})
        expect(running, file, 0600);

    // The exit writes the log and the window state.
    stop(shell);
    const auto after = kept_modes(shell);
    std::printf("modes after the first start:\n%s", listing(after).c_str());
    expect_private(after, false);
    expect(after, "data/com.lumovane.desktop/logs", 0700);
    expect(after, "data/com.lumovane.desktop/logs/Lumovane.log", 0600);
    expect(after, "config/com.lumovane.desktop", 0700);
    expect(after, "config/com.lumovane.desktop/.window-state.json", 0600);
}

TEST(PrivateFilesEndToEnd, StartMakesAnEarlierVersionsInstallPrivate) {
    const Umask usual(022);
    ShellProcess shell("private-upgrade");
    // As an earlier version left it under the same umask.
    const fs::path data = shell.data_dir();
    const fs::path engine = shell.root() / "data" / "com.lumovane.desktop.webview";
    const fs::path config = shell.root() / "config" / "com.lumovane.desktop";
    for (const fs::path& dir : {data / "logs", engine / "cache" / "WebKitCache", engine / "storage", config})
        fs::create_directories(dir);
    write_file(shell.settings_file(), settings_file_text("local", "null", "en", "null"));
    write_file(data / "logs" / "Lumovane.log", "[2026-12-01][10:00:00][lumovane_desktop::desktop_lifecycle][INFO] x\n");
    write_file(engine / "cookies.sqlite", "");
    write_file(engine / "storage" / "origins", "");
    write_file(engine / "cache" / "WebKitCache" / "record", "");
    write_file(config / ".window-state.json", R"({"main":{"height":800,"width":1280,"x":10,"y":20}})");
    // A save that was killed, long enough ago to be stale.
    const fs::path stale = data / ".desktop-runtime.json.Kx9Qa2";
    write_file(stale, "{\n  \"active_profile\"");
    const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.c_str(), long_ago, 0), 0);
    for (const auto& [path, mode] : kept_modes(shell))
        ::chmod((shell.root() / path).c_str(), S_ISDIR(mode) ? 0755 : 0644);
    std::printf("modes before the upgrade:\n%s", listing(kept_modes(shell)).c_str());

    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    const auto running = kept_modes(shell);
    std::printf("modes after the upgrade's start:\n%s", listing(running).c_str());
    // Everything that was there is mended at start, the engine's files too.
    expect_private(running, false);
    for (const char* file :
         {"data/com.lumovane.desktop/desktop-runtime.json", "data/com.lumovane.desktop/logs/Lumovane.log",
          "data/com.lumovane.desktop.webview/cookies.sqlite", "data/com.lumovane.desktop.webview/storage/origins",
          "data/com.lumovane.desktop.webview/cache/WebKitCache/record",
          "config/com.lumovane.desktop/.window-state.json"})
        expect(running, file, 0600);
    for (const char* dir : {"data/com.lumovane.desktop", "data/com.lumovane.desktop/logs",
                            "data/com.lumovane.desktop.webview", "data/com.lumovane.desktop.webview/storage",
                            "data/com.lumovane.desktop.webview/cache", "config/com.lumovane.desktop"})
        expect(running, dir, 0700);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(read_file(shell.settings_file()), settings_file_text("local", "null", "en", "null"));

    stop(shell);
    const auto after = kept_modes(shell);
    std::printf("modes after the upgrade's exit:\n%s", listing(after).c_str());
    expect_private(after, false);
}

TEST(PrivateFilesEndToEnd, NamedPipeAtTheSettingsPathShowsTheFailurePageAndTheShellEnds) {
    ShellProcess shell("fifo-settings");
    fs::create_directories(shell.data_dir());
    ASSERT_EQ(::mkfifo(shell.settings_file().c_str(), 0600), 0);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    EXPECT_NE(shell.err().find("not a regular file: it is a named pipe"), std::string::npos) << shell.err();
    // The failure page is shown and nothing started the runtime.
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto phases = shell.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_start")), 0);
    stop(shell);
    struct stat st {};
    ASSERT_EQ(::lstat(shell.settings_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(PrivateFilesEndToEnd, NamedPipesAtTheLogAndWindowStateAreSkippedWithOneLineEach) {
    ShellProcess shell("fifo-log");
    fs::create_directories(shell.data_dir() / "logs");
    const fs::path state = shell.root() / "config" / "com.lumovane.desktop" / ".window-state.json";
    fs::create_directories(state.parent_path());
    ASSERT_EQ(::mkfifo((shell.data_dir() / "logs" / "Lumovane.log").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    stop(shell);
    // Standard output still carries the log.
    EXPECT_NE(shell.out().find("desktop runtime stopped after "), std::string::npos) << shell.out();
    const std::string err = shell.err();
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("the log file "), 1u) << err;
    EXPECT_EQ(count("is not written: not a regular file: it is a named pipe"), 1u) << err;
    EXPECT_EQ(count("the window state "), 1u) << err;
    EXPECT_EQ(count("is not kept: not a regular file: it is a named pipe"), 1u) << err;
    EXPECT_EQ(err.find("failed to save main window state"), std::string::npos) << err;
    for (const fs::path& fifo : {shell.data_dir() / "logs" / "Lumovane.log", state}) {
        struct stat st {};
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << fifo;
    }
}

// A folder the user made where the shell keeps a file is not the shell's:
// the settings file's, the log file's and the window state's places keep
// the folder's mode through a start and an exit.
TEST(PrivateFilesEndToEnd, AFolderWhereAFileBelongsKeepsItsMode) {
    ShellProcess shell("folder-in-place");
    const fs::path folders[] = {shell.settings_file(), shell.data_dir() / "logs" / "Lumovane.log",
                                shell.root() / "config" / "com.lumovane.desktop" / ".window-state.json"};
    for (const fs::path& folder : folders) {
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    stop(shell);
    for (const fs::path& folder : folders) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    }
}

// A sparse file of a gibibyte: no disk space, and reading it whole would
// take the shell's memory past it.
void make_sparse_gibibyte(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
}

// How far the shell's memory peaked above what it holds now: a file read
// into a buffer and dropped again shows here.
void expect_no_memory_peak(pid_t pid) {
    const long peak = test_support::status_kib(pid, "VmHWM");
    const long resident = test_support::status_kib(pid, "VmRSS");
    ASSERT_GT(resident, 0);
    EXPECT_LT(peak - resident, 256 * 1024) << "peak " << peak << " KiB, resident " << resident << " KiB";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(PrivateFilesEndToEnd, AnOversizedSettingsFileShowsTheFailurePageUnread) {
    ShellProcess shell("huge-settings");
    make_sparse_gibibyte(shell.settings_file());
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: ", kStartLimit)) << shell.err();
    EXPECT_NE(shell.err().find("settings file is larger than 1048576 bytes: " + shell.settings_file().string()),
              std::string::npos)
        << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    expect_no_memory_peak(shell.pid());
    auto phases = shell.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), std::string("runtime_start")), 0);
    stop(shell);
    EXPECT_EQ(fs::file_size(shell.settings_file()), std::uintmax_t{1} << 30) << "the file was changed";
}

TEST(PrivateFilesEndToEnd, AnOversizedWindowStateIsIgnoredWithOneLine) {
    ShellProcess shell("huge-window-state");
    const fs::path state = shell.root() / "config" / "com.lumovane.desktop" / ".window-state.json";
    make_sparse_gibibyte(state);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    expect_no_memory_peak(shell.pid());
    stop(shell);
    const std::string err = shell.err();
    EXPECT_EQ(count_of(err, "the window state "), 1u) << err;
    EXPECT_EQ(count_of(err, "the window state " + state.string() + " is ignored: larger than 65536 bytes\n"), 1u)
        << err;
    // The exit saved the window's state in its place.
    EXPECT_LT(fs::file_size(state), 4096u);
    EXPECT_NE(read_file(state).find("\"main\":{"), std::string::npos) << read_file(state);
}

}  // namespace
}  // namespace lumovane::testing
