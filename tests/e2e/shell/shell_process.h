#pragma once
// Runs the real shell binary in a private home for end-to-end tests: its own
// data, config and trace files, output captured to files, killed by pid.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/unique_fd.h"
#include "tests/support/files.h"

namespace lumovane::testing {

// A socket listening on the loopback port (0: one the system picks, told in
// `bound`), or none when it is taken already; on another loopback address
// ("127.0.0.2", "::1") when given.
platform::UniqueFd listen_on_loopback(uint16_t port, uint16_t* bound = nullptr, const char* address = "127.0.0.1");

// A click of the user's in the middle of the main window, as the X server
// delivers one.
bool click_main_window();

// Bounds of the waits for what the shell does. Each is far above the normal
// case, which a machine four times oversubscribed stretches several times
// (a start then takes 20 to 30 s, and over a minute when it is more loaded
// still): a start of the shell, its runtime or its first page; and anything
// a running shell does when asked (a window shown or hidden, an exit, a line
// of output, a second launch handing over).
inline constexpr std::chrono::seconds kStartLimit{120};
inline constexpr std::chrono::seconds kEventLimit{30};
// The readiness deadline (LUMOVANE_TEST_READY_DEADLINE_MS) for a runtime a
// test holds back ("listen-gate" fixture mode) until it has seen what must
// come first: past every bound above.
inline constexpr const char* kGateReadyDeadlineMs = "300000";

using test_support::read_file;
void write_file(const std::filesystem::path& path, const std::string& text);
// A settings file in its written form, with the given members as JSON text
// (`profile` and `locale` as bare names).
std::string settings_file_text(const std::string& profile, const std::string& remote_server,
                               const std::string& locale, const std::string& shortcut);

// Runs a command and returns its standard output (trimmed); nullopt on failure.
std::optional<std::string> run_command(const std::vector<std::string>& argv);

// The running processes whose parent is `parent` and whose name (the
// kernel's, at most 15 characters) starts with `name_prefix`.
struct ChildProcess {
    pid_t pid;
    std::string name;
};
std::vector<ChildProcess> child_processes(pid_t parent, std::string_view name_prefix);
// The web engine's content processes that `shell` started and that still run.
std::vector<ChildProcess> web_content_processes(pid_t shell);

// The mapped state of the first top-level window titled `title` ("1"
// viewable, "0" not), through the X11 window tool; "error" when it fails.
std::string window_viewable(const std::string& title);
// Waits until that state is `state`.
bool wait_window_state(const std::string& title, const std::string& state, std::chrono::milliseconds limit);
bool wait_viewable(const std::string& title, std::chrono::milliseconds limit);
bool wait_hidden(const std::string& title, std::chrono::milliseconds limit);
// Waits until the input focus is within that window, as the X server says.
bool wait_focused(const std::string& title, std::chrono::milliseconds limit);

// Asks `done` every 50 ms until it holds (true) or `limit` has passed (false).
bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

class ShellProcess;
// The answer the shell wrote for its test script `number` (a build with test
// hooks evaluates <number>.js from ShellProcess::use_main_scripts' folder in
// `main`); empty until it has.
std::string script_answer(const ShellProcess& shell, int number);
// Writes `script` as the test script `number` into `scripts` (the folder of
// use_main_scripts) and waits up to `limit` for its answer; empty without.
std::string run_main_script(const ShellProcess& shell, const std::filesystem::path& scripts, int number,
                            const std::string& script,
                            std::chrono::milliseconds limit = std::chrono::seconds(60));

class ShellProcess {
public:
    explicit ShellProcess(std::string name);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    void set_env(const std::string& name, const std::string& value) { env_[name] = value; }
    // Has a build with test hooks run the scripts 1.js, 2.js, ... written to
    // the folder this makes and returns in the main window's page.
    std::filesystem::path use_main_scripts();
    // Runs this executable instead of the one in the build directory.
    void set_program(std::filesystem::path program) { program_ = std::move(program); }
    // Later starts write their standard error to `fd` (the caller's; it
    // stays open) instead of err.txt.
    void set_stderr(int fd) { stderr_fd_ = fd; }
    // Starts the shell; another instance may share this one's directories.
    pid_t start(const std::vector<std::string>& args = {});

    // The trace phases recorded by the process `pid`, in order.
    std::vector<std::string> phases(pid_t pid) const;
    std::vector<std::string> phases() const { return phases(pid_); }
    bool wait_for_phase(const std::string& phase, std::chrono::milliseconds limit, pid_t pid = 0) const;
    bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

    // The exit status (code, or 128 + signal) once the process has ended.
    std::optional<int> wait_exit(std::chrono::milliseconds limit, pid_t pid = 0);
    void kill_now();

    std::string out() const { return read_file(root_.path() / "out.txt"); }
    std::string err() const { return read_file(root_.path() / "err.txt"); }
    std::string log() const;

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path data_dir() const { return root_.path() / "data" / "com.lumovane.desktop"; }
    std::filesystem::path settings_file() const { return data_dir() / "desktop-runtime.json"; }
    pid_t pid() const { return pid_; }

private:
    test_support::TempDir root_;
    std::map<std::string, std::string> env_;
    std::filesystem::path program_;
    int stderr_fd_ = -1;
    pid_t pid_ = -1;
    std::vector<pid_t> started_;
};

// A stand-in for the system browser on the shell's search path: it records
// what it was asked to open in opened.txt, a line each, then runs `tail`.
// Sign-in is accepted from its test origin.
void put_fake_browser(ShellProcess& shell, const std::string& tail);

}  // namespace lumovane::testing
