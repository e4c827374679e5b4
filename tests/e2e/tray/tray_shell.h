#pragma once
// What the tray's end-to-end tests share: the shell with the tray icon on,
// the X11 window tool and calls on the shell's tray item.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/watcher_process.h"
#include "tests/support/activations.h"

namespace lumovane::testing {

inline constexpr const char* kPanelTitle = "Lumovane Tray";

inline std::string tool(const std::string& command, const std::string& title) {
    return run_command({LUMOVANE_X11_TOOL, command, title}).value_or("error");
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

inline bool viewable(const std::string& title) { return tool("viewable", title) == "1"; }

inline int lines_in(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// An activation (Activate, ContextMenu) comes as a click of its own.
inline bool call_item(const std::string& item, const std::string& method, int x, int y) {
    const bool activation = method == "Activate" || method == "ContextMenu";
    if (activation) wait_past_double_click();
    const bool answered =
        run_command({"gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem", "--method",
                     "org.kde.StatusNotifierItem." + method, std::to_string(x), std::to_string(y)})
            .has_value();
    if (activation) activation_sent();
    return answered;
}

struct TrayShell {
    explicit TrayShell(const std::string& name) : shell(name) {
        write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
        shell.set_env("LUMOVANE_FIXTURE_TRAY_LOG", (shell.root() / "tray-requests.txt").string());
    }
    // Starts the shell to its runtime page; false (after a failure) when
    // either did not come.
    bool start(const std::vector<std::string>& args = {}) {
        if (shell.start(args) <= 0) {
            ADD_FAILURE() << "the shell did not start";
            return false;
        }
        if (!shell.wait_for_phase("runtime_page_finished", kStartLimit)) {
            ADD_FAILURE() << "no runtime page: " << shell.err();
            return false;
        }
        return true;
    }
    // Starts the shell; the bus name of its tray item, empty (after a
    // failure) when the shell or the item did not come.
    std::string start_with_item(WatcherProcess& watcher, const std::vector<std::string>& args = {}) {
        if (!start(args)) return "";
        std::string item = watcher.item(kEventLimit);
        if (item.empty()) ADD_FAILURE() << "no tray item: " << shell.err();
        return item;
    }
    // Whether the log says the desktop shows the icon (as a
    // StatusNotifierItem or an XEmbed icon).
    bool logged(const std::string& line) const { return shell.log().find(line) != std::string::npos; }
    int tray_requests() const { return lines_in(shell.root() / "tray-requests.txt"); }
    // The panel's page has loaded and runs its script once its own first
    // refresh reached the runtime: the click fetched once before, and the
    // page is served from what the click fetched.
    bool panel_page_ready(int requests_before_click) const {
        return wait_until([&] { return tray_requests() >= requests_before_click + 2; }, kEventLimit);
    }
    ShellProcess shell;
};

inline constexpr const char* kShownAsItem = "tray icon shown as a StatusNotifierItem";
inline constexpr const char* kShownAsXEmbed = "tray icon shown as an XEmbed status icon";

}  // namespace lumovane::testing
