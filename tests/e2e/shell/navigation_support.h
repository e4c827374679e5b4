#pragma once
// What the navigation tests share: the fixture runtime's page driven by a
// script, what the runtime and the stand-in browser were asked for, a gate
// the page waits at, and scripts run in the main window.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {

// The runtime's page runs `script` and the runtime logs what it is asked for.
inline std::filesystem::path run_page_script(ShellProcess& shell, const std::string& script) {
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", script);
    return requests;
}

inline bool wait_for_request(const std::filesystem::path& log, const std::string& target,
                             std::chrono::milliseconds limit) {
    return poll_until([&] { return read_file(log).find(target + "\n") != std::string::npos; }, limit);
}

// What the stand-in browser was asked to open, a line each.
inline std::vector<std::string> opened_lines(const ShellProcess& shell) {
    std::vector<std::string> lines;
    const std::string text = read_file(shell.root() / "opened.txt");
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// An authorize address the fake browser's sign-in origin accepts.
inline const std::string kAuthorize =
    "https://auth.example.test/api/lumovane/auth/authorize?client=lumovane"
    "&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=abcdefghijklmnopqrstuv"
    "&code_challenge=0123456789abcdefghijklmnopqrstuvwxyzABCDEFG&code_challenge_method=S256&provider=google";

// A page script's wait until the test has written at least `n` to the gate file.
inline const std::string kWaitForGate =
    "const gate = (n) => new Promise((done) => { const ask = () => fetch('/gate?n=' + n).then("
    "  (r) => r.status === 200 ? done() : setTimeout(ask, 100), () => setTimeout(ask, 100)); ask(); });";

inline std::filesystem::path use_gate(ShellProcess& shell) {
    const auto gate = shell.root() / "gate.txt";
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    return gate;
}

// For each of `count` openings in turn: waits for it (the first as long as a
// start takes), then opens the gate the page waits at for the next. The
// number of openings that came.
inline std::size_t open_gate_after_each_opening(const ShellProcess& shell, const std::filesystem::path& gate,
                                                std::size_t count) {
    for (std::size_t opened = 1; opened <= count; ++opened) {
        if (!poll_until([&] { return opened_lines(shell).size() >= opened; }, opened == 1 ? kStartLimit : kEventLimit))
            return opened - 1;
        write_file(gate, std::to_string(opened));
    }
    return count;
}

// Runs `script` in the main window as the next test script; its answer
// (JSON), empty when none came.
class MainScripts {
public:
    explicit MainScripts(ShellProcess& shell) : shell_(shell), dir_(shell.use_main_scripts()) {}
    std::string run(const std::string& script) {
        const int number = ++count_;
        write_file(dir_ / (std::to_string(number) + ".js"), script);
        // The shell looks for the next script every 100 ms; a loaded
        // machine holds its loop up.
        poll_until([&] { return !script_answer(shell_, number).empty(); }, std::chrono::seconds(60));
        return script_answer(shell_, number);
    }

private:
    ShellProcess& shell_;
    std::filesystem::path dir_;
    int count_ = 0;
};

}  // namespace lumovane::testing
