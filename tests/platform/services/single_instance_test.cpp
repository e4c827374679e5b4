// Two real processes on the session bus of the test session: the probe
// program claims the name, later copies of it hand over.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/process/child_process.h"
#include "platform/services/instance_hand_over.h"
#include "tests/support/files.h"
#include "tests/support/hand_over.h"
#include "tests/support/processes.h"

// Starts copies of the probe program as child processes and judges them by their output lines and
// exit codes. A test typically waits until one probe has printed "primary", starts further
// launches or calls its bus method directly, then compares what the primary printed up to "done".
// A primary runs as long as its standard input stays open, so finish() both ends and reaps it.
// Apart from the race, which makes up a name per round, the tests that reach the bus use one fixed
// name, so a primary has to be gone before the next test begins; finish() or the destructor sees
// to that.
extern char** environ;

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// Also passed as the first argument of each child, which is why handover() starts its expected
// argv with the same text.
const std::string kProbe = PROBE_PATH;
// Has to equal the name the probe claims when PROBE_BUS_NAME is not set, since direct calls
// address the primary through it.
constexpr const char* kBusName = "com.lumovane.desktop.SingleInstance";
constexpr const char* kObjectPath = "/com/lumovane/desktop/SingleInstance";
// Guards against a hang only; nothing here is a timing assertion.
constexpr int kHangGuardMs = 20000;

// One child process with pipes to its standard input and output; its standard error is the test's
// own. The object owns the process and both pipe ends, and a copy would kill and close them twice.
// pid_ and in_ go back to -1 once finish() has dealt with them, which tells the destructor what is
// left to do.
class Probe {
public:
    // An empty cwd keeps the test's own directory. Entries of extra_env have the form NAME=value
    // and take the place of inherited ones of the same name.
    Probe(const std::vector<std::string>& args, const std::string& cwd = "",
          const std::vector<std::string>& extra_env = {}) {
        int in[2], out[2];
        // The child keeps only the copies made by dup2, which do not carry the close-on-exec flag.
        // Without the flag, a probe started later would inherit the write end of an earlier one's
        // input; finish() would then close its own end without the earlier probe seeing end of
        // input, and the wait would hang.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The directory changes before the program is executed, so a relative kProbe would be
        // looked up from the new directory.
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<std::string> argv_text = {kProbe};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of argv_text, so they are taken only after its last
        // insertion: growth would move the strings. The same holds for env_text below.
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool replaced = false;
            for (const auto& extra : extra_env) {
                // Both sides are cut just after the "=", so only whole names match: "PATH="
                // differs from "PATH_X=". An entry without "=" gives an empty string (npos + 1 is
                // 0) and is kept. Leaving the inherited entry in place would put it ahead of the
                // new one, and getenv in the child would find the old value.
                replaced = replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
            }
            if (!replaced) env_text.push_back(entry);
        }
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, kProbe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's ends remain open here. A copy of out[1] kept in this process would
        // stop line() from ever seeing end of output.
        in_ = in[1];
        out_ = out[0];
    }
    // Covers a test that leaves early through a failed ASSERT. SIGKILL does not depend on the
    // child reading its input, so the wait ends and no zombie stays behind. The check on pid_
    // matters: kill with -1 would signal every process the user may signal.
    ~Probe() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Is -1 after finish(), so anything read by process id has to be read before that.
    pid_t pid() const { return pid_; }

    // The next output line, or nullopt at end of output.
    std::optional<std::string> line() {
        // Buffered lines are served first, and the pipe is read only when no whole line is left,
        // so one read may feed several calls. The hang guard applies to each wait for data, not to
        // the call as a whole.
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return l;
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, kHangGuardMs) <= 0) {
                ADD_FAILURE() << "probe " << pid_ << " gave no output";
                return std::nullopt;
            }
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            // Zero means that the write end is closed; an error is treated the same way. Text
            // after the last newline stays in the buffer and is not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Lines up to and including "done".
    std::vector<std::string> lines_until_done() {
        // The "done" line is consumed but not returned. End of output or the hang guard also ends
        // the list, so a primary that died yields too few lines and the caller's comparison fails.
        std::vector<std::string> lines;
        while (auto l = line()) {
            if (*l == "done") break;
            lines.push_back(*l);
        }
        return lines;
    }
    // The text needs its own newline, because the probe reads its input line by line. Not usable
    // after finish(), which closes the pipe.
    void send(const std::string& text) {
        ssize_t n = ::write(in_, text.data(), text.size());
        EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
    }
    // Ends standard input (a primary then exits) and reaps the process.
    // A failed wait reads as exit status 255.
    platform::process::ExitStatus finish() {
        ::close(in_);
        // Reset so that the destructor does not close the number again; by then it may belong to
        // another probe's pipe.
        in_ = -1;
        // The process id is given away for the same reason: once reaped it can be reused, and the
        // destructor must not kill a stranger.
        auto exit = platform::process::ChildProcess(std::exchange(pid_, -1)).wait();
        EXPECT_TRUE(exit.ok());
        return exit.ok() ? *exit : platform::process::ExitStatus(255 << 8);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    // Bytes read but not yet returned: possibly several lines, or the beginning of one.
    std::string buffer_;
};

// Sets or removes environment variables for its lifetime.
class ScopedEnv {
public:
    // A value of nullopt removes the variable. Probes started during the lifetime see the change,
    // as they copy environ when constructed. Changing the environment is not thread-safe, so no
    // other thread may be reading it meanwhile.
    explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // Copied before the change, since setenv may invalidate the pointer getenv returned. A
            // variable that was not set is remembered as nullopt and removed again later, not set
            // to an empty string.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        for (auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Builds the line with the same JSON writer and object shape as the probe, so key order and
// escaping agree. It fits only launches made through Probe, because it puts kProbe first.
std::string handover(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    return "handover " + json::write_compact(json::Value::object(
                             {{"argv", json::Value::Array(argv.begin(), argv.end())}, {"cwd", cwd}}));
}

// Sends from the test process itself, which allows sizes no command line could carry: Linux limits
// a single argument to 128 KiB.
std::string call_hand_over(const std::vector<std::string>& argv, const std::string& cwd) {
    return test_support::call_hand_over(kBusName, kObjectPath, argv, cwd, kHangGuardMs);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    test_support::TempDir dir_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgumentsAndDirectory) {
    Probe primary({});
    // Waiting for this line settles who owns the name; a second probe started earlier could win it
    // instead.
    ASSERT_EQ(primary.line(), "primary");

    const std::string link = "lumovane://auth/callback?code=abc&state=xyz";
    const std::string dir = dir_.path().string();
    // These two bytes never occur in UTF-8, which D-Bus requires of strings. Arguments arrive with
    // replacement characters, but this directory arrives empty: a repaired path would name a
    // different directory.
    fs::path odd_dir = dir_.path() / "\xff\xfe";
    fs::create_directory(odd_dir);
    // The table fixes two rules. A link counts only as the sole argument: with "extra" beside it,
    // only the window reopens. The autostart flag silences the launch wherever it stands, but has
    // to match whole, so "--lumovane-autostart=1" still reopens.
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string cwd;
        std::string received_cwd;
        std::vector<std::string> effects;  // what follows the handover line
    } cases[] = {
        {"deep link alone", {link}, dir, dir, {"deep-link [\"" + link + "\"]", "reopen"}},
        {"deep link and another argument", {link, "extra"}, dir, dir, {"reopen"}},
        {"no argument", {}, "/", "/", {"reopen"}},
        {"start at login", {"--lumovane-autostart"}, "/", "/", {}},
        {"start at login after a link", {link, "--lumovane-autostart"}, "/", "/", {}},
        {"flag only as a prefix", {"--lumovane-autostart=1"}, "/", "/", {"reopen"}},
        {"other scheme", {"https://example.com/"}, "/", "/", {"reopen"}},
        {"directory that is not text", {}, odd_dir.string(), "", {"reopen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe second(c.args, c.cwd);
        EXPECT_EQ(second.line(), std::nullopt);  // no output, no window
        auto exit = second.finish();
        EXPECT_EQ(exit.code(), 0);

        std::vector<std::string> expected = {handover(c.args, c.received_cwd)};
        expected.insert(expected.end(), c.effects.begin(), c.effects.end());
        EXPECT_EQ(primary.lines_until_done(), expected);
    }

    // An argument that is not valid text still arrives, with its invalid
    // bytes replaced.
    Probe binary(
        {"a\xff"
         "b"});
    // The literals are split because a hex escape swallows all hex digits after it, and "b" is
    // one. EF BF BD is U+FFFD, the replacement character, in UTF-8. This probe was given no
    // directory, so the test's own is expected.
    EXPECT_EQ(binary.finish().code(), 0);
    EXPECT_EQ(primary.lines_until_done(), (std::vector<std::string>{handover({"a\xef\xbf\xbd"
                                                                              "b"},
                                                                             fs::current_path().string()),
                                                                    "reopen"}));

    auto exit = primary.finish();
    EXPECT_TRUE(exit.success());
}

TEST_F(SingleInstanceTest, MethodAnswersPlainBusCallsAndRefusesWrongArguments) {
    Probe primary({});
    ASSERT_EQ(primary.line(), "primary");
    auto succeeds = [](const std::vector<std::string>& argv) {
        auto exit = platform::process::run_program(argv);
        EXPECT_TRUE(exit.ok());
        return exit.ok() && exit->success();
    };
    // dbus-send does not look the signature up, so the service itself must
    // refuse arguments of the wrong types.
    auto raw_call = [&](const std::vector<std::string>& args) {
        // With --print-reply the tool waits for the answer and exits non-zero on an error reply;
        // otherwise it would succeed as soon as the call was sent.
        std::vector<std::string> argv = {"dbus-send",     "--session",
                                         "--print-reply", std::string("--dest=") + kBusName,
                                         kObjectPath,     "org.SingleInstance.DBus.ExecuteCallback"};
        argv.insert(argv.end(), args.begin(), args.end());
        return succeeds(argv);
    };
    // The method takes an array of strings followed by one string. The three calls break that in
    // turn: no array, a number as the directory, and one argument too many.
    EXPECT_FALSE(raw_call({"string:just one string"}));
    EXPECT_FALSE(raw_call({"array:string:/bin/x", "int32:7"}));
    EXPECT_FALSE(raw_call({"array:string:/bin/x", "string:/", "string:extra"}));
    // The first array element stands for the program name, so the link is the sole argument and
    // reaches the deep-link service.
    EXPECT_TRUE(succeeds({"gdbus", "call", "--session", "--dest", kBusName, "--object-path", kObjectPath, "--method",
                          "org.SingleInstance.DBus.ExecuteCallback", "['/bin/x', 'lumovane://auth/callback?code=1']",
                          "/work"}));
    // Only the well-formed call reached the handler.
    EXPECT_EQ(
        primary.lines_until_done(),
        (std::vector<std::string>{R"(handover {"argv":["/bin/x","lumovane://auth/callback?code=1"],"cwd":"/work"})",
                                  R"(deep-link ["lumovane://auth/callback?code=1"])", "reopen"}));
    EXPECT_TRUE(primary.finish().success());
}

// A flood of hand-overs neither holds up the next launch nor stays in the
// primary's memory: what is larger than any launch needs is refused unread,
// with one log line, and the caller is answered at once.
TEST_F(SingleInstanceTest, OversizedHandOversAreRefusedUnreadAndTheNextLaunchIsHandedOver) {
    Probe primary({});
    ASSERT_EQ(primary.line(), "primary");
    // Takes exactly one line from the primary, so it has to run once per refusal; a line left over
    // would turn up in the next lines_until_done(). A refused hand-over prints no "done", as the
    // handler is not run.
    auto expect_refusal = [&](const std::string& text) {
        auto line = primary.line();
        ASSERT_TRUE(line.has_value());
        EXPECT_NE(line->find("[WARN] refused a second launch: " + text), std::string::npos) << line->substr(0, 200);
    };
    // Measured before the first flood. The limit of 64 MiB at the end leaves room for ordinary
    // growth, but would be exceeded if four of the five 20 MiB floods were kept.
    const long resident_before = test_support::status_kib(primary.pid(), "VmRSS");
    const std::string flood = "lumovane://auth/callback?code=" + std::string(20u << 20, 'a');
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(call_hand_over({kProbe, flood}, "/"), "org.freedesktop.DBus.Error.LimitsExceeded");
        expect_refusal("it handed over ");
    }

    // The widest command line a launch can carry: refused, and the launch
    // does not pass for one handed over.
    Probe widest(std::vector<std::string>(12, std::string(127 * 1024, 'w')), "/");
    // Twelve arguments of 127 KiB make 1524 KiB, each just under what Linux accepts for one
    // argument. The launch itself works, so the exit code is the probe's report of the refusal.
    EXPECT_NE(widest.finish().code(), 0);
    expect_refusal("it handed over ");

    // The longest sign-in callback, every value character percent-encoded,
    // is taken; one byte more is refused before it is parsed, and the launch
    // still reopens the window.
    std::string longest = "lumovane://auth/callback?code=";
    // Each encoded character takes three bytes, so the length is 30 for the beginning, 384 for the
    // code, 7 for "&state=" and 384 for the state: 805.
    for (int i = 0; i < 128; ++i) longest += "%41";
    longest += "&state=";
    for (int i = 0; i < 128; ++i) longest += "%42";
    ASSERT_EQ(longest.size(), 805u);
    {
        Probe taken({longest}, "/");
        EXPECT_EQ(taken.finish().code(), 0);
        auto lines = primary.lines_until_done();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].rfind("deep-link ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "reopen");
    }
    {
        // At 806 bytes the launch is far below the limit for a whole hand-over, so it still
        // arrives and is printed first; only its link is turned down.
        Probe refused({longest + "A"}, "/");
        EXPECT_EQ(refused.finish().code(), 0);
        auto lines = primary.lines_until_done();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], handover({longest + "A"}, "/"));
        EXPECT_NE(lines[1].find("[WARN] refused the deep link of a second launch: it has 806 bytes, more than a "
                                "sign-in callback can have (805)"),
                  std::string::npos)
            << lines[1];
        EXPECT_EQ(lines[2], "reopen");
    }
    // A long argument that is no link of ours is a plain second launch;
    // one that the URL parser would read as one (case, leading blanks and
    // controls, a tab in the scheme) is a link.
    const struct {
        const char* name;
        std::string argument;
        bool link;
    } long_arguments[] = {
        {"text", std::string(900, 'x'), false},
        {"another scheme", "https://example.com/?q=" + std::string(900, 'q'), false},
        {"our scheme as a prefix of another", "lumovanex://auth/" + std::string(900, 'a'), false},
        {"no colon", "lumovane" + std::string(900, 'a'), false},
        {"upper case", "LUMOVANE://auth/callback?code=" + std::string(900, 'a'), true},
        {"leading blanks and controls", " \x01\x1f lumovane://auth/callback?code=" + std::string(900, 'a'), true},
        {"a tab in the scheme", "lumo\tvane:" + std::string(900, 'a'), true},
    };
    // Every argument is longer than 805 bytes, so one recognised as a link shows itself by an
    // extra warning line between the hand-over and "reopen". The size reported is that of the raw
    // argument: the case with leading blanks and controls has 4 + 30 + 900 = 934 bytes.
    for (const auto& c : long_arguments) {
        SCOPED_TRACE(c.name);
        Probe launch({c.argument}, "/");
        EXPECT_EQ(launch.finish().code(), 0);
        auto lines = primary.lines_until_done();
        ASSERT_EQ(lines.size(), c.link ? 3u : 2u);
        EXPECT_EQ(lines[0], handover({c.argument}, "/"));
        if (c.link) {
            EXPECT_NE(lines[1].find("[WARN] refused the deep link of a second launch: it has " +
                                    std::to_string(c.argument.size()) + " bytes"),
                      std::string::npos)
                << lines[1];
        }
        EXPECT_EQ(lines.back(), "reopen");
    }

    // A normal launch right after is handed over as ever.
    Probe normal({}, "/");
    EXPECT_EQ(normal.finish().code(), 0);
    EXPECT_EQ(primary.lines_until_done(), (std::vector<std::string>{handover({}, "/"), "reopen"}));
    // Nothing of the floods was kept (five of them would be 100 MiB).
    EXPECT_LT(test_support::status_kib(primary.pid(), "VmRSS") - resident_before, 64 * 1024);
    EXPECT_TRUE(primary.finish().success());
}

TEST_F(SingleInstanceTest, SimultaneousLaunchesElectExactlyOnePrimary) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // A name of its own for each round, so that no round depends on the previous owner having
        // left the bus.
        std::string name = "PROBE_BUS_NAME=com.lumovane.race" + std::to_string(round) + ".SingleInstance";
        Probe a({"a"}, "/", {name});
        Probe b({"b"}, "/", {name});
        auto first_a = a.line();
        auto first_b = b.line();
        // Comparing the two results for inequality works as an exclusive or: it fails for two
        // primaries and for none. The loser prints nothing, so its line() returns nullopt when it
        // exits.
        ASSERT_NE(first_a == "primary", first_b == "primary") << "exactly one primary";
        Probe& primary = first_a == "primary" ? a : b;
        Probe& second = first_a == "primary" ? b : a;
        EXPECT_EQ(second.finish().code(), 0);
        auto lines = primary.lines_until_done();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], handover({&primary == &a ? "b" : "a"}, "/"));
        EXPECT_TRUE(primary.finish().success());
    }
}

TEST_F(SingleInstanceTest, ReleasedNameGoesToTheNextLaunch) {
    Probe old_instance({});
    ASSERT_EQ(old_instance.line(), "primary");
    // The old process keeps running until the end of the test, so the name becomes free through
    // release() alone and not through an exit.
    old_instance.send("release\n");
    ASSERT_EQ(old_instance.line(), "released");

    // As after a restart: the new process must not hand over to the old one.
    Probe restarted({});
    ASSERT_EQ(restarted.line(), "primary");
    Probe later({"x"}, "/");
    EXPECT_EQ(later.finish().code(), 0);
    EXPECT_EQ(restarted.lines_until_done(), (std::vector<std::string>{handover({"x"}, "/"), "reopen"}));

    EXPECT_TRUE(old_instance.finish().success());
    EXPECT_TRUE(restarted.finish().success());
}

// The shipped desktop entry makes the program the scheme's handler: the
// browser's deep link, opened with xdg-open, becomes a second launch.
TEST_F(SingleInstanceTest, XdgOpenOfADeepLinkReachesTheRunningInstance) {
    fs::create_directories(dir_.path() / "data/applications");
    fs::create_directories(dir_.path() / "config");
    std::ifstream shipped(fs::path(LUMOVANE_SOURCE_DIR) / "packaging/com.lumovane.desktop.desktop");
    std::ofstream installed(dir_.path() / "data/applications/com.lumovane.desktop.desktop");
    for (std::string line; std::getline(shipped, line);) {
        // Swaps the program and keeps everything from the first space on, so "Exec=prog %u"
        // becomes kProbe followed by " %u". The shipped line must contain a space, or substr
        // throws.
        if (line.rfind("Exec=", 0) == 0) line = "Exec=" + kProbe + line.substr(line.find(' '));
        installed << line << "\n";
    }
    // Flushes the entry before xdg-open reads it. The stream written next is a temporary and
    // closes at the end of its statement.
    installed.close();
    std::ofstream(dir_.path() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/lumovane=com.lumovane.desktop.desktop\n";

    Probe primary({});
    ASSERT_EQ(primary.line(), "primary");
    const std::string link = "lumovane://auth/callback?code=abc&state=xyz";
    {
        // Points the lookup at the entry and the default written above; a data directory that does
        // not exist hides the system's entries. XDG_CURRENT_DESKTOP is one of the signs by which
        // xdg-open chooses a desktop's own opener.
        ScopedEnv env({{"XDG_DATA_HOME", (dir_.path() / "data").string()},
                       {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
                       {"XDG_DATA_DIRS", (dir_.path() / "none").string()},
                       {"XDG_CURRENT_DESKTOP", std::nullopt}});
        auto exit = platform::process::run_program({"xdg-open", link});
        ASSERT_TRUE(exit.ok());
        EXPECT_TRUE(exit->success());
    }
    auto lines = primary.lines_until_done();
    ASSERT_EQ(lines.size(), 3u);
    // Skips "handover ", which is 9 characters long. Only argv is compared, since the directory
    // depends on how xdg-open starts the program.
    const auto handed_over = json::parse(lines[0].substr(9));
    ASSERT_TRUE(handed_over.ok()) << handed_over.error() << ": " << lines[0];
    EXPECT_EQ(json::write_compact(handed_over->get("argv")), json::write_compact(json::Value::Array{kProbe, link}));
    EXPECT_EQ(lines[1], "deep-link [\"" + link + "\"]");
    EXPECT_EQ(lines[2], "reopen");
    EXPECT_TRUE(primary.finish().success());
}

// The launcher's way: ask whether the name has an owner and hand over only
// then, with the same call a claiming second launch makes.
TEST_F(SingleInstanceTest, HandOverIfOwnedReachesOnlyAnOwnerAndSendsWhatAClaimSends) {
    using platform::services::hand_over_if_owned;
    using platform::services::HandOverOutcome;
    platform::services::SingleInstanceNames names;
    names.bus_name = kBusName;
    // The link is not the only argument here, so the primary is expected to print "reopen" without
    // a deep-link line.
    const std::vector<std::string> argv = {"launcher", "lumovane://auth/callback?code=abc&state=xyz", "a\xff"};
    EXPECT_EQ(hand_over_if_owned(names, argv).outcome, HandOverOutcome::NoOwner);
    {
        // A bus that cannot be reached gives the same outcome as a name nobody owns.
        ScopedEnv no_bus({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}});
        EXPECT_EQ(hand_over_if_owned(names, argv).outcome, HandOverOutcome::NoOwner);
    }

    Probe primary({});
    ASSERT_EQ(primary.line(), "primary");
    EXPECT_EQ(hand_over_if_owned(names, argv).outcome, HandOverOutcome::HandedOver);
    const std::vector<std::string> sent = {argv[0], argv[1], "a\xef\xbf\xbd"};
    EXPECT_EQ(primary.lines_until_done(),
              (std::vector<std::string>{"handover " + json::write_compact(json::Value::object(
                                                          {{"argv", json::Value::Array(sent.begin(), sent.end())},
                                                           {"cwd", fs::current_path().string()}})),
                                        "reopen"}));
    // More than the owner takes: it refuses, and says why.
    const auto refused = hand_over_if_owned(names, {"launcher", std::string(70 * 1024, 'x')});
    // The argument has 71680 bytes, above the limit of 65536. The primary logs the refusal without
    // a "done", so a single line is read below; lines_until_done() would wait until the hang
    // guard.
    EXPECT_EQ(refused.outcome, HandOverOutcome::Refused);
    EXPECT_EQ(refused.refusal, "the hand-over is larger than 65536 bytes");
    auto refusal_line = primary.line();
    ASSERT_TRUE(refusal_line.has_value());
    EXPECT_NE(refusal_line->find("[WARN] refused a second launch: it handed over "), std::string::npos);
    EXPECT_TRUE(primary.finish().success());
    EXPECT_EQ(hand_over_if_owned(names, argv).outcome, HandOverOutcome::NoOwner) << "the name went with its owner";
}

TEST_F(SingleInstanceTest, WithoutSessionBusEachLaunchRunsUnguarded) {
    // Nothing listens at this path, so connecting fails. The setting goes only into the children's
    // environment, and an unguarded probe exits by itself without waiting for its input to end.
    std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_.path() / "no-bus").string();
    Probe first({}, "/", {no_bus});
    Probe second({}, "/", {no_bus});
    EXPECT_EQ(first.line(), "unguarded");
    EXPECT_EQ(second.line(), "unguarded");
    EXPECT_EQ(first.finish().code(), 0);
    EXPECT_EQ(second.finish().code(), 0);
}

}  // namespace
