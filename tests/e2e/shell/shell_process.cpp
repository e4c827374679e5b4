/*
 * Starts desktop shells as child processes in a private directory tree and watches them from
 * outside, through their output files, trace file, exit status and windows. A test sets
 * environment, program and stderr target first, because start() reads them once while building the
 * child's environment and file actions. Started pids stay in one list until wait_exit() or the
 * destructor reaps them, and the first of them is the default for the waits. The waits are polling
 * loops with a time limit that reread files or rerun a command each round. The free functions add
 * a loopback listener, /proc lookups, X11 window queries and a fake browser.
 */
#include "tests/e2e/shell/shell_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/json/json_reader.h"

extern char** environ;

namespace lumovane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

platform::UniqueFd listen_on_loopback(uint16_t port, uint16_t* bound, const char* at) {
    const bool v6 = std::string_view(at).find(':') != std::string_view::npos;
    // Close-on-exec keeps the listener out of the processes a test spawns, which would otherwise
    // hold the port after this end is closed.
    platform::UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A port whose last connections linger in TIME_WAIT can be held at once.
    int on = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return platform::UniqueFd();
    sockaddr_storage address{};
    socklen_t length = 0;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, at, &in6->sin6_addr) != 1) return platform::UniqueFd();
        length = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        if (::inet_pton(AF_INET, at, &in4->sin_addr) != 1) return platform::UniqueFd();
        length = sizeof *in4;
    }
    // With port 0 the number is known only after bind, so getsockname overwrites `address`, and
    // the port is read back from there.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd.get(), 1) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return platform::UniqueFd();
    if (bound != nullptr)
        *bound = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return fd;
}

std::vector<ChildProcess> child_processes(pid_t parent, std::string_view name_prefix) {
    std::vector<ChildProcess> out;
    std::error_code ec;
    // With the error code overload, a /proc that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The name sits in parentheses and may itself hold any character.
        const std::string stat = read_file(entry.path() / "stat");
        // First '(' and last ')' bound the name whatever it holds: "42 (a) b) S 7" gives the name
        // "a) b", and the rest " S 7" yields state S and parent 7. An entry without both
        // parentheses is skipped.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && name.rfind(name_prefix, 0) == 0) out.push_back({std::stoi(pid), std::move(name)});
    }
    return out;
}

std::vector<ChildProcess> web_content_processes(pid_t shell) {
    // The kernel keeps the first 15 characters of "WebKitWebProcess".
    return child_processes(shell, "WebKitWebProces");
}

// `profile` and `locale` get their quotes here, while `remote_server` and `shortcut` are pasted as
// they are: null stays null, and a string must bring its own quotes. Nothing is escaped.
std::string settings_file_text(const std::string& profile, const std::string& remote_server,
                               const std::string& locale, const std::string& shortcut) {
    return "{\n  \"active_profile\": \"" + profile + "\",\n  \"remote_server\": " + remote_server +
           ",\n  \"show_tray_icon\": false,\n  \"locale\": \"" + locale + "\",\n  \"global_shortcut\": " + shortcut +
           R"(,
  "updates": {
    "auto_check_enabled": true,
    "last_checked_at": null,
    "last_check_status": "never_checked",
    "last_error": null,
    "ready_version": null,
    "ready_release_date": null,
    "ready_release_notes_url": null,
    "ready_notes": null,
    "last_notified_ready_version": null
  }
})";
}

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is handed to the
    // system before the function returns. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// Spawns with the test's own environment, not that of a ShellProcess, and looks the program up on
// PATH. `argv` needs at least the program name. Output of a command that exits nonzero or dies by
// a signal is dropped.
std::optional<std::string> run_command(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end before reading, or read() would never see end of file.
    // Reading to the end before waitpid lets a child write more than the pipe holds without
    // blocking.
    close(pipe_fds[1]);
    std::string output;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

// The condition is asked before the clock, so it is tried at least once even with a zero limit,
// and once more after the last sleep. With 120 ms and a quick condition, that is at about 0, 50,
// 100 and 150 ms.
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Call this before start(), since the variable reaches only shells started afterwards.
std::filesystem::path ShellProcess::use_main_scripts() {
    const std::filesystem::path dir = root() / "scripts";
    std::filesystem::create_directories(dir);
    set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", dir.string());
    return dir;
}

// Searches err.txt from its beginning and takes the first match, so a number used twice would give
// the old answer again. The space after the number in the marker keeps script 1 apart from script
// 11.
std::string script_answer(const ShellProcess& shell, int number) {
    const std::string marker = "test script " + std::to_string(number) + " answered: ";
    const std::string err = shell.err();
    auto at = err.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    auto end = err.find('\n', at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string run_main_script(const ShellProcess& shell, const std::filesystem::path& scripts, int number,
                            const std::string& script, std::chrono::milliseconds limit) {
    write_file(scripts / (std::to_string(number) + ".js"), script);
    std::string answer;
    // An empty answer counts as none, so a script that answers with nothing uses up the whole
    // limit.
    poll_until([&] { return !(answer = script_answer(shell, number)).empty(); }, limit);
    return answer;
}

std::string window_viewable(const std::string& title) {
    return run_command({LUMOVANE_X11_TOOL, "viewable", title}).value_or("error");
}

namespace {

// The tool runs at least once, and the limit is checked only after each pause. A failed run counts
// as the answer "error", so wait_hidden needs a real "0" and is not satisfied by a tool that
// fails.
bool wait_window_tool(const std::string& command, const std::string& title, const std::string& answer,
                      std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (run_command({LUMOVANE_X11_TOOL, command, title}).value_or("error") == answer) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace

bool wait_window_state(const std::string& title, const std::string& state, std::chrono::milliseconds limit) {
    return wait_window_tool("viewable", title, state, limit);
}

bool wait_focused(const std::string& title, std::chrono::milliseconds limit) {
    return wait_window_tool("focused", title, "1", limit);
}

bool wait_viewable(const std::string& title, std::chrono::milliseconds limit) {
    return wait_window_state(title, "1", limit);
}

bool wait_hidden(const std::string& title, std::chrono::milliseconds limit) {
    return wait_window_state(title, "0", limit);
}

// These values replace inherited ones of the same name in start(); set_env can still change them
// before that.
ShellProcess::ShellProcess(std::string name) : root_("lumovane-e2e-" + name) {
    fs::create_directories(root_.path() / "home");
    env_["HOME"] = (root_.path() / "home").string();
    env_["XDG_DATA_HOME"] = (root_.path() / "data").string();
    env_["XDG_CONFIG_HOME"] = (root_.path() / "config").string();
    env_["LUMOVANE_STARTUP_TRACE"] = (root_.path() / "trace.jsonl").string();
    env_["LUMOVANE_FIXTURE_REPORT"] = (root_.path() / "fixture-report.txt").string();
    env_["NO_AT_BRIDGE"] = "1";
    // Tests run side by side; each shell's runtime takes its own port.
    env_["LUMOVANE_TEST_ANY_PORT"] = "1";
}

// Reaps what wait_exit has not. An unreaped pid cannot be reused, so the signal reaches only our
// own child. root_ is destroyed after this body, when the started processes have ended.
ShellProcess::~ShellProcess() {
    for (pid_t pid : started_) {
        if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

pid_t ShellProcess::start(const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // Skipping inherited entries that env_ also sets leaves one entry per such name, the one
        // from env_.
        if (eq != std::string::npos && env_.count(entry.substr(0, eq))) continue;
        env_text.push_back(entry);
    }
    for (const auto& [k, v] : env_) env_text.push_back(k + "=" + v);
    // Pointers are taken only once env_text is complete, because growing the vector may move the
    // strings. The same holds for argv_text below.
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = program_.empty() ? std::string(LUMOVANE_BINARY_DIR) + "/lumovane-desktop" : program_.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending lets several instances share the file, and text from earlier starts stays in it.
    posix_spawn_file_actions_addopen(&actions, 1, (root_.path() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    if (stderr_fd_ >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderr_fd_, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, (root_.path() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    // The first successful start remains the default process for phases() and the waits; later
    // ones are reached by the pid returned here.
    if (pid_ < 0) pid_ = pid;
    started_.push_back(pid);
    return pid;
}

// Instances in the same directories share one trace file, so records are picked by a startup_id
// that begins with the pid and a dash. The dash keeps 12 from matching 123.
std::vector<std::string> ShellProcess::phases(pid_t pid) const {
    std::vector<std::string> out;
    std::istringstream lines(read_file(root_.path() / "trace.jsonl"));
    const std::string prefix = std::to_string(pid) + "-";
    for (std::string line; std::getline(lines, line);) {
        // A line still being appended does not parse yet.
        auto record = platform::json::parse(line);
        if (!record.ok()) continue;
        const std::string* id = record->get("startup_id").as_string();
        const std::string* phase = record->get("phase").as_string();
        if (id == nullptr || phase == nullptr || id->rfind(prefix, 0) != 0) continue;
        out.push_back(*phase);
    }
    return out;
}

bool ShellProcess::wait_for_phase(const std::string& phase, std::chrono::milliseconds limit, pid_t pid) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto& p : phases(pid ? pid : pid_))
            if (p == phase) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Searches both files in full, so text written before this call, or by an earlier start, also
// matches.
bool ShellProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (out().find(text) != std::string::npos || err().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Polls without blocking; a `pid` of 0 means the first started process. Nullopt means no exit was
// seen in time.
std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds limit, pid_t pid) {
    if (!pid) pid = pid_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Once reaped, the pid may be reused by the system, so it must leave the list before
            // kill_now or the destructor signals it.
            std::erase(started_, pid);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A shell ended by SIGKILL (9) gives 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Only sends the signal. The pids stay listed, so wait_exit can still collect the status, or the
// destructor reaps them.
void ShellProcess::kill_now() {
    for (pid_t pid : started_) ::kill(pid, SIGKILL);
}

std::string ShellProcess::log() const {
    return read_file(data_dir() / "logs" / "Lumovane.log");
}

bool click_main_window() {
    const auto found = run_command({"xdotool", "search", "--name", "^Lumovane$"});
    if (!found || found->empty()) return false;
    // The search prints one window id per line; the first is clicked, at 400,300 from that
    // window's own corner.
    const std::string id = found->substr(0, found->find('\n'));
    return run_command({"xdotool", "mousemove", "--window", id, "400", "300", "click", "1"}).has_value();
}

// Call before start(), which reads the environment set here. `tail` runs last, so its exit status
// becomes that of xdg-open.
void put_fake_browser(ShellProcess& shell, const std::string& tail) {
    auto bin = shell.root() / "bin";
    write_file(bin / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (shell.root() / "opened.txt").string() + "'\n" + tail + "\n");
    // A file written through a stream has no execute permission, which the PATH lookup needs.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    shell.set_env("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    shell.set_env("AUTH_URL", "https://auth.example.test");
}

}  // namespace lumovane::testing
