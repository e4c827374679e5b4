// The shell's functions for the main thread keep that rule in the checked
// builds: called from another thread, each stops the program and names
// itself. No window shell runs here; each is stopped before it would use one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/async/main_thread.h"
#include "src/app/local_startup.h"
#include "src/app/setup_step.h"
#include "src/commands/command_dispatcher.h"
#include "src/tray/tray_commands.h"
#include "src/tray/tray_icon.h"
#include "src/tray/tray_panel_show.h"
#include "src/updater/update_commands.h"
#include "src/window/startup_failure.h"

namespace lumovane {
namespace {

#ifdef PLATFORM_CHECKS

using platform::shell::AppHandle;

// Each case gets a process of its own: the child attaches its own main thread, makes the call from
// a second thread, and must die with the text that names the function. Calls whose status would be
// returned are cast to void, because a kept rule means that they never return.
TEST(MainThreadRules, EachStopsTheProgramWhenCalledFromAnotherThread) {
    // The statement below starts a thread, and this style runs it in a freshly executed copy of
    // the test program rather than in a bare fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const AppHandle none{nullptr};
    const platform::shell::CommandCaller caller{"tray-panel", "lumovane-tray://localhost/"};
    struct Case {
        const char* function;
        // Most of these lambdas capture the locals above by reference, so the table must not
        // outlive this test body.
        std::function<void()> call;
    } cases[] = {
        {"tray_icon_exists", [&] { (void)tray_icon_exists(none); }},
        {"tray_icon_shown", [&] { (void)tray_icon_shown(none); }},
        {"build_tray_icon", [&] { (void)build_tray_icon(none); }},
        {"hide_tray_panel", [&] { hide_tray_panel(none); }},
        {"on_tray_panel_shown", [&] { on_tray_panel_shown(none, true); }},
        {"sync_tray_icon_visibility", [&] { (void)sync_tray_icon_visibility(none, false); }},
        {"toggle_tray_panel", [&] { toggle_tray_panel(none, {}); }},
        {"serve_tray_protocol",
         [&] {
             serve_tray_protocol(none, "tray-panel", "lumovane-tray://localhost/",
                                 platform::shell::SchemeReply(nullptr));
         }},
        {"show_tray_panel_when_fitted", [&] { show_tray_panel_when_fitted(none); }},
        {"drop_waiting_tray_panel", [&] { drop_waiting_tray_panel(none); }},
        {"tray_fit_command", [&] { (void)tray_fit_command(none, caller, 200); }},
        {"shell_set_tray_visible_command", [&] { (void)shell_set_tray_visible_command(none, caller, true); }},
        {"update_open_release_notes_command",
         [] { (void)update_open_release_notes_command("https://lumovane.com/notes"); }},
        {"desktop_invoke_handler",
         [&] { (void)desktop_invoke_handler(none, {}, platform::shell::Responder(nullptr)); }},
        {"show_desktop_startup_failure",
         [&] { show_desktop_startup_failure(none, platform::make_error("failed")); }},
        {"open_local_runtime", [&] { (void)open_local_runtime(none, MainWindowStart::shown); }},
        {"desktop_setup_hook", [&] { (void)desktop_setup_hook(none); }},
        {"setup_desktop_shell", [&] { (void)setup_desktop_shell(none); }},
    };
    for (const auto& c : cases) {
        // Passes only when the child ends with a failure and its stderr matches the pattern. A
        // call that merely returns reaches the exit with status 0 and fails the case.
        EXPECT_DEATH(
            {
                platform::async::MainThread::attach();
                std::promise<void> returned;
                auto done = returned.get_future();
                std::thread([&c, &returned] {
                    // A call that returns fulfils the promise and ends the wait early, so a
                    // missing check costs ten seconds only when the call blocks. The references
                    // captured here stay valid because the child leaves through _Exit, without
                    // unwinding this block.
                    c.call();
                    returned.set_value();
                }).detach();
                // Unchecked, a call may wait forever for this thread, which
                // plays the main thread and serves nothing.
                (void)done.wait_for(std::chrono::seconds(10));
                std::_Exit(0);
            },
            std::string("broken rule in ") + c.function + ": main thread only")
            << c.function;
    }
}

#else

// Without the checks the calls would go on with null handles, so the test shows up as skipped
// instead of vanishing from the results.
TEST(MainThreadRules, NeedTheCheckedBuild) { GTEST_SKIP() << "configured without LUMOVANE_CHECKS"; }

#endif

}  // namespace
}  // namespace lumovane
