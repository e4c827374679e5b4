/*
 * Turns a comma-separated mode text into a Mode and carries out the modes that act at start: extra
 * output, an early exit, a fatal signal or a claimed port. Parsing is driven by a table, so a new
 * mode needs a row there and a field in Mode. The rest describes in text what the process
 * inherited, forks idle children and turns SIGTERM into bytes on a pipe. That pipe is shared by
 * the signal handler and normal code, so open_term_pipe() has to succeed before count_term()
 * installs the handler.
 */
#include "demo/runtime/fixture_modes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "demo/runtime/process_io.h"

extern char** environ;

namespace lumovane::demo {
namespace {

int term_pipe_fds[2] = {-1, -1};

// Does nothing but write(), which is async-signal-safe. The pipe is non-blocking, so when it is
// full the byte is dropped rather than the handler stalling.
void on_term(int) {
    char byte = 't';
    (void)!::write(term_pipe_fds[1], &byte, 1);
}

// Text that does not begin with a number gives 0, so a bare "exit" still sets exit_code, to status
// 0.
int number(const std::string& value) { return std::atoi(value.c_str()); }

// Each mode's name and what it sets; a mode without a value is given "".
struct ModeRow {
    std::string_view name;
    // A plain function pointer: the lambdas below must stay without captures to convert to it.
    void (*set)(Mode&, const std::string& value);
};
constexpr ModeRow kModeRows[] = {
    {"delay", [](Mode& m, const std::string& v) { m.delay_ms = number(v); }},
    {"listen-gate", [](Mode& m, const std::string& v) { m.listen_gate = v; }},
    {"never-listen", [](Mode& m, const std::string&) { m.never_listen = true; }},
    {"exit", [](Mode& m, const std::string& v) { m.exit_code = number(v); }},
    {"signal", [](Mode& m, const std::string& v) { m.signal_number = number(v); }},
    {"port-claimed", [](Mode& m, const std::string& v) { m.port_claimed_launches = v.empty() ? -1 : number(v); }},
    {"wrong-token", [](Mode& m, const std::string&) { m.wrong_token = true; }},
    {"credential-recovery", [](Mode& m, const std::string&) { m.credential_recovery = true; }},
    {"ignore-eof", [](Mode& m, const std::string&) { m.ignore_eof = true; }},
    {"ignore-term", [](Mode& m, const std::string&) { m.ignore_term = true; }},
    {"invalid-utf8", [](Mode& m, const std::string&) { m.invalid_utf8 = true; }},
    {"report-pid", [](Mode& m, const std::string& v) { m.report_pid = v; }},
    {"stray-child", [](Mode& m, const std::string&) { m.stray_child = true; }},
    {"lines", [](Mode& m, const std::string& v) { m.lines = number(v); }},
    {"stop-delay", [](Mode& m, const std::string& v) { m.stop_delay_ms = number(v); }},
    {"quiet", [](Mode& m, const std::string&) { m.quiet = true; }},
    {"tray-code", [](Mode& m, const std::string& v) { m.tray_code = number(v); }},
    {"tray-stall", [](Mode& m, const std::string& v) { m.tray_stall_ms = number(v); }},
    {"tray-hang", [](Mode& m, const std::string&) { m.tray_hang = true; }},
};

// "port-claimed=2,quiet\n" loses its line end, then sets port_claimed_launches to 2 and quiet to
// true. Unknown names are ignored, and a repeated name takes its last value. A value may contain
// '=', since the split is at the first one, but not a comma.
Mode parse_mode(std::string text) {
    Mode mode;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        std::string name = item.substr(0, item.find('='));
        std::string value = item.find('=') == std::string::npos ? "" : item.substr(item.find('=') + 1);
        for (const ModeRow& row : kModeRows)
            if (row.name == name) row.set(mode, value);
    }
    return mode;
}

std::string descriptor_report() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return text;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        // The descriptor opened for this listing is not one the process was given.
        if (fd == own) continue;
        char target[4096];
        // readlink() adds no terminator, hence the byte kept free; on failure the target is left
        // empty.
        ssize_t n = ::readlink(("/proc/self/fd/" + std::string(entry->d_name)).c_str(), target, sizeof target - 1);
        target[n > 0 ? n : 0] = '\0';
        text += "fd=" + std::to_string(fd) + " " + target + "\n";
    }
    ::closedir(dir);
    return text;
}

// Reads the stored count, adds one and writes it back, so each call counts as a launch. Without a
// data directory the answer is 1 every time.
int launch_number() {
    std::string data_dir = env_or("LUMOVANE_DATA_DIR");
    if (data_dir.empty()) return 1;
    std::string path = data_dir + "/fixture-launch-count";
    int count = std::atoi(read_file(path).c_str()) + 1;
    std::ofstream(path, std::ios::trunc) << count;
    return count;
}

// A child that does nothing until it is ended, holding nothing of the
// runtime's but, when `keeps_output`, its output pipes.
pid_t start_idle_child(bool keeps_output) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        // No exec follows the fork, so close-on-exec flags have no effect here and descriptors
        // must be closed by hand. SIGTERM is set explicitly because the child inherits on_term if
        // the runtime has installed it.
        if (!keeps_output) {
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
        }
        ::close_range(3, ~0U, 0);
        ::signal(SIGTERM, keeps_output ? SIG_IGN : SIG_DFL);
        for (;;) ::pause();
    }
    return pid;
}

}  // namespace

Mode read_mode() {
    std::string mode_text = env_or("LUMOVANE_FIXTURE_MODE");
    // A named file replaces the variable's text entirely; the two are not merged.
    if (std::string file = env_or("LUMOVANE_FIXTURE_MODE_FILE"); !file.empty()) {
        mode_text = read_file(file);
    }
    return parse_mode(mode_text);
}

long long unix_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void append_report(const std::string& text) {
    std::string path = env_or("LUMOVANE_FIXTURE_REPORT");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

std::string start_report(int argc, char** argv) {
    struct sigaction inherited_pipe {};
    ::sigaction(SIGPIPE, nullptr, &inherited_pipe);
    sigset_t inherited_mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &inherited_mask);
    bool mask_empty = true;
    // One blocked signal is enough to make this false.
    for (int sig = 1; sig < NSIG; ++sig) mask_empty = mask_empty && !sigismember(&inherited_mask, sig);
    std::string report = "argc=" + std::to_string(argc) + "\n";
    // Starts at 1, so argc=2 is followed by a single arg= line.
    for (int i = 1; i < argc; ++i) report += "arg=" + std::string(argv[i]) + "\n";
    char cwd[4096];
    report += "cwd=" + std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    for (char** entry = environ; *entry; ++entry) report += "env=" + std::string(*entry) + "\n";
    report += descriptor_report();
    // Anything but SIG_IGN is reported as default, an installed handler included.
    report += std::string("sigpipe=") + (inherited_pipe.sa_handler == SIG_IGN ? "ignored" : "default") + "\n";
    report += std::string("sigmask_empty=") + (mask_empty ? "1" : "0") + "\n";
    return report;
}

// The helper must hold neither the shell's pipes nor the lock.
pid_t start_helper() { return start_idle_child(false); }

// Left behind by the runtime: holds its output pipes (and nothing else).
pid_t start_stray_child() { return start_idle_child(true); }

// The order decides when modes are combined: output comes first, and "exit=3,signal=9" returns 3
// without raising the signal.
std::optional<int> run_start_modes(const Mode& mode, int port) {
    for (int i = 1; i <= mode.lines; ++i) say(1, "fixture line " + std::to_string(i));
    if (mode.invalid_utf8) {
        say(2, "demo runtime: \xff\xfe not UTF-8");
        // 255 characters and a line end make 256 bytes, 1024 times over: more than a Linux pipe
        // holds by default, so the writing blocks unless the other side keeps reading.
        std::string filler(255, 'x');
        for (int i = 0; i < 1024; ++i) say(2, filler);
    }
    if (mode.exit_code) {
        say(2, "demo runtime: exiting with status " + std::to_string(*mode.exit_code));
        return *mode.exit_code;
    }
    if (mode.signal_number) {
        say(2, "demo runtime: ending by signal " + std::to_string(*mode.signal_number));
        ::signal(*mode.signal_number, SIG_DFL);
        ::raise(*mode.signal_number);
        // Reached when the signal's default action does not end the process, as with SIGCHLD.
        return 1;
    }
    if (mode.port_claimed_launches) {
        int launch = launch_number();
        // With "port-claimed=2" launches 1 and 2 fail here and the third goes on; -1 fails every
        // launch.
        if (*mode.port_claimed_launches < 0 || launch <= *mode.port_claimed_launches) {
            say(2, "** (RuntimeError) failed to start HTTP listener on port " + std::to_string(port) + ": eaddrinuse");
            return 1;
        }
    }
    return std::nullopt;
}

bool open_term_pipe() { return ::pipe2(term_pipe_fds, O_CLOEXEC | O_NONBLOCK) == 0; }

int term_pipe() { return term_pipe_fds[0]; }

void count_term() {
    // Zeroed flags leave out SA_RESTART, so a blocking call such as poll() can return EINTR on
    // SIGTERM.
    struct sigaction action {};
    action.sa_handler = on_term;
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace lumovane::demo
