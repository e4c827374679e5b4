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
#include "tests/runtime/local/command_output.h"
#include "tests/support/unwritable.h"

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
        std::optional<test_support::Unwritable> unwritable;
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
    // With `user`, the bus runs as that user (and only that user's clients
    // may use it), in folders of its own.
    PrivateBus(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& services,
               std::optional<uid_t> user = std::nullopt)
        : root_(root) {
        fs::create_directories(root_ / "services");
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        ::chmod((root_ / "run").c_str(), 0700);
        if (user)
            for (const fs::path& dir : {root_, root_ / "home", root_ / "run"}) (void)::chown(dir.c_str(), *user, *user);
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
        if (user) argv_text.insert(argv_text.begin(), {"setpriv", "--reuid=" + std::to_string(*user),
                                                       "--regid=" + std::to_string(*user), "--clear-groups"});
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string(),
                                          "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv_text.front().c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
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
    // A runtime folder of the bus's user.
    fs::path runtime_dir() const { return root_ / "run"; }

private:
    fs::path root_;
    pid_t pid_ = -1;
};

// The two ways a session bus lacks a keyring: no keyring service on it, and
// one with no keyring yet (gnome-keyring with no prompter to ask for the new
// keyring's password). Each with the sentence logged and shown first, the
// system's own text that follows it, and the page's hint.
const struct MissingKeyring {
    const char* name;
    std::vector<std::pair<std::string, std::string>> services;
    const char* sentence;
    const char* system_says;
    const char* hint_key;
} kMissingKeyrings[] = {
    {"no service",
     {},
     "OS credential store is not available: no keyring service (Secret Service) runs on the session bus, so the "
     "Lumovane credential key cannot be kept; start or install one (GNOME Keyring or KeePassXC, for example) and "
     "start Lumovane again\n",
     "The name org.freedesktop.secrets was not provided by any .service files", "keyringServiceHint"},
    {"no keyring",
     {{"org.freedesktop.secrets", "/usr/bin/gnome-keyring-daemon --start --foreground --components=secrets"}},
     "OS credential store has no keyring yet, so the Lumovane credential key cannot be kept; create the default "
     "keyring in the keyring service (GNOME Keyring asks for its password), or start or install another one "
     "(KeePassXC, for example), and start Lumovane again\n",
     "/org/freedesktop/secrets/collection/login", "keyringCreateHint"},
};

// Without a keyring service on the bus, and with one that has no keyring
// yet, the page says in a sentence that one is needed and what to do, with
// the system's own text below it.
TEST(FailurePageEndToEnd, NoKeyringServiceSaysOneIsNeeded) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    for (const auto& c : kMissingKeyrings) {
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

// The failure page's own text of `key` in `locale`, from its text table.
std::string page_text(const std::string& locale, const std::string& key) {
    auto table = platform::json::parse(read_file(fs::path(LUMOVANE_SOURCE_DIR) / "pages/startup_error/texts.json"));
    const std::string* text = table.ok() ? table->get(locale).get(key).as_string() : nullptr;
    EXPECT_NE(text, nullptr) << locale << " " << key;
    return text != nullptr ? *text : std::string();
}

// Languages the keyring pages are read in, each with a word its hint about
// the keyring must hold.
const struct {
    const char* locale;
    const char* keyring;
} kKeyringLanguages[] = {{"de", "Schlüsselbund"}, {"ja", "キーリング"}};

// A shell in `locale` whose start fails at the keyring: the page's hint is
// the text of `hint_key` in that language, about the keyring, while the
// error box and the log keep the English text that begins with `logged`.
void expect_keyring_page(ShellProcess& shell, const std::string& locale, const char* keyring, const char* hint_key,
                         const std::string& logged) {
    write_file(shell.settings_file(), settings_file_text("local", "null", locale, "null"));
    const auto scripts = shell.use_main_scripts();
    ASSERT_GT(shell.start(), 0);
    const auto texts = failure_page_texts(shell, scripts);
    ASSERT_TRUE(texts.has_value()) << shell.err();
    ASSERT_GE(texts->size(), 2u) << joined(*texts);
    EXPECT_EQ((*texts)[0].rfind(logged, 0), 0u) << joined(*texts);
    const std::string& hint = (*texts)[1];
    EXPECT_EQ(hint, page_text(locale, hint_key)) << joined(*texts);
    EXPECT_NE(hint.find(keyring), std::string::npos) << hint;
    EXPECT_NE(hint, page_text("en", hint_key));
    EXPECT_NE(hint, page_text(locale, "hint"));
    EXPECT_NE(shell.err().find("desktop startup failed: " + logged), std::string::npos) << shell.err();
    shell.kill_now();
}

// The page of a shell whose session bus lacks a keyring, in German and
// Japanese.
void expect_missing_keyring_explained(const MissingKeyring& kind) {
    for (const auto& language : kKeyringLanguages) {
        SCOPED_TRACE(language.locale);
        ShellProcess shell(std::string("keyring-hint-") + language.locale);
        PrivateBus bus(shell.root() / "private-bus", kind.services);
        ASSERT_TRUE(bus.running());
        shell.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
        expect_keyring_page(shell, language.locale, language.keyring, kind.hint_key, kind.sentence);
    }
}

TEST(FailurePageEndToEnd, NoKeyringServiceIsExplainedInThePagesLanguage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    expect_missing_keyring_explained(kMissingKeyrings[0]);
}

TEST(FailurePageEndToEnd, AKeyringServiceWithoutAKeyringIsExplainedInThePagesLanguage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    expect_missing_keyring_explained(kMissingKeyrings[1]);
}

// The session's keyring, locked for good (an unlock prompt finds no
// display), with the shell's key in it: the key is neither read nor
// replaced, and the page says to unlock the keyring in German and Japanese.
TEST(FailurePageEndToEnd, ALockedKeyringIsExplainedInThePagesLanguage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    store_key_item("com.lumovane.desktop", std::string(64, 'e'));
    lock_login_collection();
    for (const auto& language : kKeyringLanguages) {
        SCOPED_TRACE(language.locale);
        ShellProcess shell(std::string("locked-keyring-") + language.locale);
        expect_keyring_page(shell, language.locale, language.keyring, "keyringUnlockHint",
                            "OS credential store is locked, so the Lumovane credential key cannot be read; unlock "
                            "the keyring and start Lumovane again");
    }
    EXPECT_EQ(stored_key_items("com.lumovane.desktop"), 1);
}

// The same keyring locked before the shell ever stored its key: the new key
// cannot be stored, and the page again says to unlock the keyring.
TEST(FailurePageEndToEnd, ALockedKeyringWithoutAKeyYetIsExplainedInThePagesLanguage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ASSERT_EQ(stored_key_items("com.lumovane.desktop"), 0);
    lock_login_collection();
    for (const auto& language : kKeyringLanguages) {
        SCOPED_TRACE(language.locale);
        ShellProcess shell(std::string("locked-no-key-") + language.locale);
        expect_keyring_page(shell, language.locale, language.keyring, "keyringUnlockHint",
                            "Cannot create an item in a locked collection");
    }
    EXPECT_EQ(stored_key_items("com.lumovane.desktop"), 0);
}

constexpr uid_t kOtherUser = 65534;  // nobody

// A data folder the shell may not write, made so for real: its data home
// mounted read-only (in a mount namespace of the shell's own, gone with
// it), or a home and data folder that belong to another user than the one
// the shell runs as. The page names the data folder and the web engine's,
// which it could not write either, in place of the settings file and the
// log folder; says in its language that the user must be able to write
// them; and has no log lines, since none could be written.
TEST(FailurePageEndToEnd, AnUnwritableDataFolderIsNamedWithWhatToDo) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "mounting and running as another user need root";
    enum class Way { read_only_mount, other_user };
    const struct {
        const char* name;
        const char* locale;  // empty: no settings file, so English
        Way way;
        const char* system_says;
    } cases[] = {
        {"read-only, nothing there yet", "", Way::read_only_mount, "Read-only file system (os error 30)"},
        {"read-only mount", "de", Way::read_only_mount, "Read-only file system (os error 30)"},
        {"another user's home", "ja", Way::other_user, "Permission denied (os error 13)"},
    };
    const std::string shell_binary = std::string(LUMOVANE_BINARY_DIR) + "/lumovane-desktop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string locale = *c.locale ? c.locale : "en";
        ShellProcess shell(std::string("unwritable-data-") + locale);
        const auto scripts = shell.use_main_scripts();
        const fs::path data_home = shell.data_dir().parent_path();
        fs::create_directories(data_home);
        const std::string settings = *c.locale ? settings_file_text("local", "null", c.locale, "null") : "";
        if (!settings.empty()) write_file(shell.settings_file(), settings);
        std::optional<PrivateBus> bus;
        if (c.way == Way::read_only_mount) {
            shell.set_program("/usr/bin/unshare");
            ASSERT_GT(shell.start({"--mount", "--propagation", "private", "/bin/sh", "-c",
                                   "mount --bind -o ro \"$1\" \"$1\" && exec \"$2\"", "sh", data_home.string(),
                                   shell_binary}),
                      0);
        } else {
            // The test's own folders stay root's; the shell reaches what it
            // reads and writes its trace.
            ::chmod(shell.root().c_str(), 0755);
            write_file(shell.root() / "trace.jsonl", "");
            ASSERT_EQ(::chown((shell.root() / "trace.jsonl").c_str(), kOtherUser, kOtherUser), 0);
            bus.emplace(shell.root() / "private-bus", std::vector<std::pair<std::string, std::string>>{}, kOtherUser);
            ASSERT_TRUE(bus->running());
            shell.set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());
            shell.set_env("XDG_RUNTIME_DIR", bus->runtime_dir().string());
            shell.set_program("/usr/bin/setpriv");
            ASSERT_GT(shell.start({"--reuid=" + std::to_string(kOtherUser), "--regid=" + std::to_string(kOtherUser),
                                   "--clear-groups", shell_binary}),
                      0);
        }
        const auto texts = failure_page_texts(shell, scripts);
        ASSERT_TRUE(texts.has_value()) << shell.err();
        ASSERT_EQ(texts->size(), 7u) << joined(*texts);
        EXPECT_EQ((*texts)[0], c.system_says);
        EXPECT_EQ((*texts)[1], page_text(locale, "folderHint"));
        EXPECT_EQ((*texts)[2], page_text(locale, "dataFolderLabel"));
        EXPECT_EQ((*texts)[3], shell.data_dir().string());
        EXPECT_EQ((*texts)[4], page_text(locale, "webDataFolderLabel"));
        EXPECT_EQ((*texts)[5], (data_home / "com.lumovane.desktop.webview").string());
        EXPECT_EQ((*texts)[6], page_text(locale, "logUnavailable"));
        // The log keeps the system's text; the folders are as they were.
        EXPECT_NE(shell.err().find(std::string("desktop startup failed: ") + c.system_says), std::string::npos)
            << shell.err();
        if (!settings.empty()) {
            EXPECT_EQ(read_file(shell.settings_file()), settings);
        }
        EXPECT_EQ(fs::exists(shell.data_dir()), !settings.empty());
        EXPECT_FALSE(fs::exists(data_home / "com.lumovane.desktop.webview"));
        shell.kill_now();
    }
}

}  // namespace
}  // namespace lumovane::testing
