// The demo runtime: a stand-in for the Lumovane server release, installed as
// desktop-release/bin/lumovane_desktop when no release is given, so that the
// shell can be started and tried without a server. Its page says so.
//
// It keeps the server's side of the exchange with the shell: reads the
// credential key line from standard input, serves /__desktop/ready on
// 127.0.0.1:$PORT with $LUMOVANE_DESKTOP_STARTUP_TOKEN and its process id,
// stops at the end of standard input, reports "eaddrinuse" and exits when
// its port is taken, and keeps the inherited data-directory lock open.
// What it answers is in routes.h, its pages in pages.h, every connection on
// a thread of its own. Test builds (LUMOVANE_TEST_HOOKS) are also the shell's
// tests' runtime, steered by the modes of fixture_modes.h.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "demo/runtime/http.h"
#include "demo/runtime/process_io.h"
#include "demo/runtime/routes.h"

#ifdef LUMOVANE_TEST_HOOKS
#include <sys/wait.h>

#include "demo/runtime/fixture_modes.h"
#endif

namespace lumovane::demo {
namespace {

// Routine status lines, none in quiet mode. They all go to standard error,
// so their order in the shell's ring of recent output is fixed; `lines=N`
// writes to standard output.
struct StatusLines {
    bool quiet = false;
    void operator()(const std::string& line) const {
        if (!quiet) say(2, line);
    }
};

// The key line as read from standard input, and what reading it saw.
struct KeyLine {
    std::string key;
    std::size_t bytes = 0;
    bool stdin_open = true;
};

KeyLine read_key_line() {
    KeyLine line;
    char c;
    for (;;) {
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            line.stdin_open = false;
            break;
        }
        ++line.bytes;
        if (c == '\n') break;
        line.key += c;
    }
    return line;
}

// 64 hexadecimal characters.
bool is_key(const std::string& key) {
    return key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// What a run of the runtime keeps between its polls.
struct Run {
    int port = 0;
    Exchange exchange;
    StatusLines status;
    std::chrono::steady_clock::time_point listen_at = std::chrono::steady_clock::now();
    bool may_listen = true;
    bool stop_at_eof = true;
    bool stdin_open = true;
    std::size_t stdin_bytes = 0;
    int listener = -1;
    pid_t helper = -1;
    std::string end_reason = "eof";
};

// Listens once it is time; false when the port cannot be had.
bool listen_when_due(Run& run) {
    bool due = run.listener < 0 && run.may_listen && std::chrono::steady_clock::now() >= run.listen_at;
#ifdef LUMOVANE_TEST_HOOKS
    const std::string& gate = run.exchange.mode.listen_gate;
    due = due && (gate.empty() || ::access(gate.c_str(), F_OK) == 0);
#endif
    if (!due) return true;
    run.listener = listen_on(static_cast<uint16_t>(run.port));
    if (run.listener < 0) {
        say(2, std::string("** (RuntimeError) failed to start HTTP listener: ") +
                   (errno == EADDRINUSE ? "eaddrinuse" : std::strerror(errno)));
        return false;
    }
#ifdef LUMOVANE_TEST_HOOKS
    append_report("listening_unix_us=" + std::to_string(unix_us()) + "\n");
#endif
    run.status("demo runtime: listening on 127.0.0.1:" + std::to_string(run.port));
    return true;
}

// Each connection on its own thread, as a real server serves them: a
// connection the web engine opens ahead and leaves idle, or a held tray
// request, must not stall the others.
void accept_connection(const Run& run) {
    int client = ::accept4(run.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::thread([client, exchange = run.exchange] {
        serve(client, exchange);
        ::close(client);
    }).detach();
}

// Serves until standard input ends (or, in test builds, the helper does);
// the status to exit with when it cannot go on.
std::optional<int> serve_until_stopped(Run& run) {
    for (;;) {
        if (!listen_when_due(run)) return 1;
        std::vector<pollfd> fds;
        if (run.stdin_open) fds.push_back({0, POLLIN, 0});
        if (run.listener >= 0) fds.push_back({run.listener, POLLIN, 0});
        // Short polls while a start waits for its time to listen.
        bool waiting = run.listener < 0 && run.may_listen;
#ifdef LUMOVANE_TEST_HOOKS
        if (run.helper > 0) {
            int status;
            if (::waitpid(run.helper, &status, WNOHANG) == run.helper) {
                run.end_reason = "helper-exited";
                return std::nullopt;
            }
        }
        fds.push_back({term_pipe(), POLLIN, 0});
        waiting = waiting || run.helper > 0;
#endif
        if (::poll(fds.data(), fds.size(), waiting ? 10 : 1000) < 0 && errno != EINTR) return 3;
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == 0) {
                char chunk[256];
                ssize_t n = ::read(0, chunk, sizeof chunk);
                if (n > 0) run.stdin_bytes += static_cast<std::size_t>(n);
                if (n == 0 || (n < 0 && errno != EINTR)) run.stdin_open = false;
            } else if (p.fd == run.listener) {
                accept_connection(run);
#ifdef LUMOVANE_TEST_HOOKS
            } else if (p.fd == term_pipe()) {
                char drain[16];
                while (::read(term_pipe(), drain, sizeof drain) > 0) {
                }
                append_report("term_received=1\n");
#endif
            }
        }
        if (!run.stdin_open && run.stop_at_eof) return std::nullopt;
    }
}

#ifdef LUMOVANE_TEST_HOOKS
// The modes' part of the start, once the key is read: a status to exit with,
// or none to go on.
std::optional<int> start_modes(Run& run, const Mode& mode) {
    if (auto code = run_start_modes(mode, run.port)) return code;
    if (!open_term_pipe()) return 3;
    struct sigaction action {};
    action.sa_handler = mode.ignore_term ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    // With a helper, TERM is counted so the test can see who received it.
    if (mode.report_pid == std::string("helper") && !mode.ignore_term) count_term();

    if (mode.stray_child) append_report("stray=" + std::to_string(start_stray_child()) + "\n");

    if (mode.report_pid) {
        if (*mode.report_pid == "helper") {
            run.helper = start_helper();
            run.exchange.reported_pid = std::to_string(run.helper);
            append_report("helper=" + run.exchange.reported_pid + "\n");
        } else {
            run.exchange.reported_pid = *mode.report_pid;
        }
    }
    run.exchange.mode = mode;
    run.listen_at += std::chrono::milliseconds(mode.delay_ms);
    run.may_listen = !mode.never_listen;
    run.stop_at_eof = !mode.ignore_eof;
    return std::nullopt;
}
#endif

}  // namespace
}  // namespace lumovane::demo

int main(int argc, char** argv) {
    using namespace lumovane::demo;
    Run run;
#ifdef LUMOVANE_TEST_HOOKS
    const std::string report = start_report(argc, argv);
    const Mode mode = read_mode();
    run.status.quiet = mode.quiet;
#else
    (void)argc;
    (void)argv;
#endif
    ::signal(SIGPIPE, SIG_IGN);
    run.port = std::atoi(env_or("PORT", "0").c_str());
    run.exchange.token = env_or("LUMOVANE_DESKTOP_STARTUP_TOKEN");
    run.exchange.reported_pid = std::to_string(::getpid());
    run.status("demo runtime: process " + std::to_string(::getpid()) + " starting on port " + std::to_string(run.port));

    KeyLine key;
    if (env_or("LUMOVANE_CREDENTIAL_KEY_STDIN") == "1") {
        key = read_key_line();
        if (!is_key(key.key)) {
            say(2, "demo runtime: no valid credential key on standard input");
#ifdef LUMOVANE_TEST_HOOKS
            append_report(report + "key_valid=0\n");
#endif
            return 2;
        }
        run.status("demo runtime: credential key received");
    }
    run.stdin_open = key.stdin_open;
    run.stdin_bytes = key.bytes;
    run.listen_at = std::chrono::steady_clock::now();
#ifdef LUMOVANE_TEST_HOOKS
    append_report(report + "key=" + key.key + "\n");
    if (auto code = start_modes(run, mode)) return *code;
#endif

    if (auto code = serve_until_stopped(run)) return *code;
#ifdef LUMOVANE_TEST_HOOKS
    if (mode.stop_delay_ms > 0) {
        run.status("demo runtime: stopping in " + std::to_string(mode.stop_delay_ms) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(mode.stop_delay_ms));
    }
    append_report("stdin_total=" + std::to_string(run.stdin_bytes) + "\nend=" + run.end_reason + "\n");
#endif
    run.status("demo runtime: stopping (" + run.end_reason + ")");
#ifdef LUMOVANE_TEST_HOOKS
    if (run.helper > 0 && run.end_reason != "helper-exited") {
        ::kill(run.helper, SIGKILL);
        ::waitpid(run.helper, nullptr, 0);
    }
#endif
    return 0;
}
