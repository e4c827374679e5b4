// What the start-up failure page tells a user whose own files or desktop
// keep the shell from starting, read from the page itself: where the fault
// is, what can help, and only this start's log lines.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The failure page's error, hint, named places and log box, as a JSON array
// of their texts in that order.
constexpr const char* kFailurePageText =
    "JSON.stringify([...document.querySelectorAll('[data-field=\"error\"], .hint, [data-field=\"places\"] dt,"
    " [data-field=\"places\"] dd, [data-field=\"log-tail\"]')].map(e => e.textContent))";

// The page's texts once the failure page has loaded; none when it did not
// answer in time.
std::optional<std::vector<std::string>> failure_page_texts(ShellProcess& shell, const fs::path& scripts) {
    if (!shell.wait_for_output("desktop startup failed: ", kStartLimit)) return std::nullopt;
    if (!shell.wait_for_phase("runtime_page_finished", kStartLimit)) return std::nullopt;
    const std::string answer = run_main_script(shell, scripts, 1, kFailurePageText);
    if (answer.empty()) return std::nullopt;
    // The script's value is the JSON text of the array, itself as JSON.
    auto outer = platform::json::parse(answer);
    if (!outer.ok() || outer->as_string() == nullptr) return std::nullopt;
    auto texts = platform::json::parse(*outer->as_string());
    if (!texts.ok() || texts->as_array() == nullptr) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& text : *texts->as_array()) out.push_back(text.as_string() ? *text.as_string() : "");
    return out;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += "[" + text + "]\n";
    return out;
}

// Keeps every writer out of a file, root too (whom the file's mode does not
// stop: then it is made immutable), until it goes.
class UnwritableFile {
public:
    explicit UnwritableFile(fs::path path) : path_(std::move(path)) {
        ok_ = ::chmod(path_.c_str(), 0400) == 0;
        if (ok_ && ::geteuid() == 0) ok_ = run_command({"chattr", "+i", path_.string()}).has_value();
    }
    ~UnwritableFile() {
        if (::geteuid() == 0) (void)run_command({"chattr", "-i", path_.string()});
    }
    UnwritableFile(const UnwritableFile&) = delete;
    UnwritableFile& operator=(const UnwritableFile&) = delete;
    bool ok() const { return ok_; }

private:
    fs::path path_;
    bool ok_ = false;
};

constexpr const char* kStaleLine = "[2020-01-02][03:04:05][lumovane_desktop::desktop_lifecycle][INFO] an earlier day";

// A settings file the shell cannot read names itself and the log folder on
// the page, with the hint to fix or remove it instead of starting again;
// the logged failure keeps the reader's text, the file stays as it was, and
// the log box holds this start's lines only: none when this start could
// not write the log.
TEST(FailurePageEndToEnd, AnUnreadableSettingsFileIsNamedWithWhatToDo) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    std::string missing_updates = settings_file_text("local", "null", "en", "null");
    missing_updates = missing_updates.substr(0, missing_updates.find(",\n  \"updates\"")) + "\n}";
    const struct {
        const char* name;
        std::string text;  // empty: a folder in its place
        const char* reader_says;
        bool log_writable;
    } cases[] = {
        {"cut short", "{\n  \"active_profile\": \"local\",\n", "EOF while parsing", true},
        {"without updates", missing_updates, "updates", true},
        {"a folder", "", "Is a directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell(std::string("unreadable-settings-") + (c.log_writable ? "w" : "r"));
        const auto scripts = shell.use_main_scripts();
        if (c.text.empty())
            fs::create_directories(shell.settings_file());
        else
            write_file(shell.settings_file(), c.text);
        const fs::path log_folder = shell.data_dir() / "logs";
        write_file(log_folder / "Lumovane.log", std::string(kStaleLine) + "\n");
        std::optional<UnwritableFile> unwritable;
        if (!c.log_writable) {
            unwritable.emplace(log_folder / "Lumovane.log");
            ASSERT_TRUE(unwritable->ok());
        }
        ASSERT_GT(shell.start(), 0);
        const auto texts = failure_page_texts(shell, scripts);
        ASSERT_TRUE(texts.has_value()) << shell.err();
        ASSERT_EQ(texts->size(), 7u) << joined(*texts);
        EXPECT_NE((*texts)[0].find(c.reader_says), std::string::npos) << joined(*texts);
        EXPECT_EQ((*texts)[1],
                  "Lumovane cannot read its settings file. Fix the file or remove it, then open Lumovane again: "
                  "Lumovane never rewrites this file itself, and without it starts with its default settings.");
        EXPECT_EQ((*texts)[2], "Settings file");
        EXPECT_EQ((*texts)[3], shell.settings_file().string());
        EXPECT_EQ((*texts)[4], "Log folder");
        EXPECT_EQ((*texts)[5], log_folder.string());
        const std::string& log_box = (*texts)[6];
        EXPECT_EQ(log_box.find("an earlier day"), std::string::npos) << log_box;
        if (c.log_writable) {
            EXPECT_NE(log_box.find("desktop startup failed: "), std::string::npos) << log_box;
        } else {
            EXPECT_EQ(log_box, "No desktop log lines are available.");
        }
        // The log text is the reader's own, as ever.
        EXPECT_NE(shell.err().find("desktop startup failed: "), std::string::npos);
        EXPECT_NE(shell.err().find(c.reader_says), std::string::npos) << shell.err();
        if (!c.text.empty()) {
            EXPECT_EQ(read_file(shell.settings_file()), c.text);
        }
        shell.kill_now();
    }
}

// A session bus of the test's own with only the given service files, and
// a home of its own for what they start; stopped by pid.
class PrivateBus {
public:
    PrivateBus(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& services) : root_(root) {
        fs::create_directories(root_ / "services");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        for (const auto& [name, exec] : services)
            write_file(root_ / "services" / (name + ".service"),
                       "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\n");
        write_file(root_ / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                   "<listen>unix:path=" +
                       (root_ / "bus").string() +
                       "</listen>"
                       "<servicedir>" +
                       (root_ / "services").string() +
                       "</servicedir>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        const std::string config = "--config-file=" + (root_ / "bus.conf").string();
        std::vector<std::string> argv_text{"dbus-daemon", config, "--nofork"};
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(),
                                          "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        poll_until([&] { return fs::exists(root_ / "bus"); }, kEventLimit);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return pid_ > 0 && fs::exists(root_ / "bus"); }
    std::string address() const { return "unix:path=" + (root_ / "bus").string(); }

private:
    fs::path root_;
    pid_t pid_ = -1;
};

// Without a keyring service on the bus, and with one that has no keyring
// yet (gnome-keyring with no prompter to ask for the new keyring's
// password), the page says in a sentence that one is needed and what to
// do, with the system's own text below it.
TEST(FailurePageEndToEnd, NoKeyringServiceSaysOneIsNeeded) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> services;
        const char* sentence;
        const char* system_says;
    } cases[] = {
        {"no service",
         {},
         "OS credential store is not available: no keyring service (Secret Service) runs on the",
         "The name org.freedesktop.secrets was not provided by any .service files"},
        {"no keyring",
         {{"org.freedesktop.secrets", "/usr/bin/gnome-keyring-daemon --start --foreground --components=secrets"}},
         "OS credential store has no keyring yet, so the Lumovane credential key cannot be kept;",
         "/org/freedesktop/secrets/collection/login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellProcess shell(std::string("no-keyring-") + c.name[3]);
        PrivateBus bus(shell.root() / "private-bus", c.services);
        ASSERT_TRUE(bus.running());
        shell.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
        const auto scripts = shell.use_main_scripts();
        ASSERT_GT(shell.start(), 0);
        const auto texts = failure_page_texts(shell, scripts);
        ASSERT_TRUE(texts.has_value()) << shell.err();
        ASSERT_FALSE(texts->empty());
        const std::string& error = (*texts)[0];
        EXPECT_EQ(error.rfind(c.sentence, 0), 0u) << error;
        const auto below = error.find('\n');
        ASSERT_NE(below, std::string::npos) << error;
        EXPECT_NE(error.find(c.system_says, below), std::string::npos) << error;
        EXPECT_NE(error.find("start or install"), std::string::npos) << error;
        shell.kill_now();
    }
}

}  // namespace
}  // namespace lumovane::testing
