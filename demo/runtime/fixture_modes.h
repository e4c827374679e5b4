#pragma once
// Test builds only (LUMOVANE_TEST_HOOKS): the modes and files through which
// the shell's tests steer the runtime, and what it reports to them.
//
// Behaviour is chosen by LUMOVANE_FIXTURE_MODE (or the content of the file
// named by LUMOVANE_FIXTURE_MODE_FILE), a comma-separated list of:
//   delay=MS            start listening MS ms after start
//   listen-gate=PATH    start listening once the file PATH exists
//   never-listen        never listen
//   exit=N              exit with status N after reading the key
//   signal=N            end by signal N after reading the key
//   port-claimed[=N]    report eaddrinuse and exit (only the first N launches,
//                       counted in $LUMOVANE_DATA_DIR/fixture-launch-count)
//   wrong-token         report another start-up token
//   credential-recovery ask for credential recovery
//   ignore-eof          keep running after the end of standard input
//   ignore-term         ignore SIGTERM
//   invalid-utf8        write a line that is not UTF-8 to standard error,
//                       then 256 KiB of further lines, before listening
//   report-pid=TEXT     report TEXT as the process id
//   report-pid=helper   start a helper process, report its id, and exit when
//                       the helper ends
//   stray-child         start a child that keeps standard output and error
//                       open, ignores SIGTERM and never ends by itself
//                       (reported as stray=PID)
//   lines=N             write N numbered lines to standard output at start
//   stop-delay=MS       take MS ms to stop after the end of standard input
//   quiet               no routine status lines on standard error
//   tray-code=N         answer the tray status with status N and no body
//   tray-stall=MS       wait MS ms before answering the tray status
//   tray-hang           never answer the tray status: its connection is held
//                       open until the shell gives up on it
// LUMOVANE_FIXTURE_REPORT names a file that receives what the runtime was
// given (argument, working directory, environment, descriptors, key line,
// and at the end the byte count of standard input) and what it started.

#include <sys/types.h>

#include <optional>
#include <string>

namespace lumovane::demo {

struct Mode {
    int delay_ms = 0;
    std::string listen_gate;
    bool never_listen = false;
    std::optional<int> exit_code;
    std::optional<int> signal_number;
    std::optional<int> port_claimed_launches;  // -1: every launch
    bool wrong_token = false;
    bool credential_recovery = false;
    bool ignore_eof = false;
    bool ignore_term = false;
    bool invalid_utf8 = false;
    std::optional<std::string> report_pid;
    bool stray_child = false;
    int lines = 0;
    int stop_delay_ms = 0;
    bool quiet = false;
    std::optional<int> tray_code;
    int tray_stall_ms = 0;
    bool tray_hang = false;
};

Mode read_mode();

// Appends to the report file, when there is one.
void append_report(const std::string& text);
// What the runtime was given: to be taken before it changes its own signal
// handling.
std::string start_report(int argc, char** argv);
long long unix_us();

// What a mode does once the key is read and before the runtime listens: a
// status to exit with, or none to go on.
std::optional<int> run_start_modes(const Mode& mode, int port);

// SIGTERM counted: open_term_pipe() makes a pipe whose read end, term_pipe(),
// becomes readable on each SIGTERM once count_term() has set the handler.
bool open_term_pipe();
int term_pipe();
void count_term();

// A helper the runtime reports as its process id; a child left behind that
// holds the runtime's output pipes and ignores SIGTERM.
pid_t start_helper();
pid_t start_stray_child();

}  // namespace lumovane::demo
