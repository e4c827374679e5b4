#pragma once
// Lumovane's settings for the shell services (single instance, deep links,
// window state, start at login) and for logging.
//
// Start-up order matters: claim the single instance before logging is
// initialised, so that a second launch hands over and exits without having
// created the log file, a window or a runtime.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/shell_constants.h"
#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "platform/log/log.h"
#include "platform/services/autostart.h"
#include "platform/services/deep_links.h"
#include "platform/services/single_instance.h"
#include "platform/services/window_state.h"
#include "src/identity/launch_names.h"

namespace lumovane {

// Log targets of the shell's own modules.

inline constexpr std::string_view kAutostartArgument = "--lumovane-autostart";
inline constexpr std::string_view kAutostartEntryName = "Lumovane";
inline constexpr std::uint64_t kLogFileMaxBytes = 40000;

// Records of the window shell's own components (platform/log/targets.h:
// "platform_shell", "platform_window", "platform_webview", "platform_menu",
// each alone or followed by "::" and a module) and of the framework's
// packages ("platform_shell_" and a name) are kept only at Error and Warn;
// every other record is kept.
bool filter_shell_log_record(std::string_view target, platform::log::Level level);

// Standard output plus "Lumovane.log" in the application log directory,
// level Info, 40000 bytes, filter_shell_log_record. When the log directory
// cannot be determined the file is left out.
platform::log::Config shell_log_config();
void init_shell_logging();

// "Lumovane.desktop" in the user's autostart directory ($XDG_CONFIG_HOME when
// absolute, else ~/.config, then "autostart"), starting the launcher beside
// the running executable (the running executable itself when there is none)
// with "--lumovane-autostart".
platform::Result<platform::services::Autostart> build_autostart_plugin();

// The most a second launch may hand over: far above any real argument list
// (a deep link, the start-at-login flag), far below what the bus carries.
inline constexpr std::size_t kSecondLaunchMaxBytes = 64 * 1024;

// kSecondLaunchMaxBytes, a refusal logged as one line.
platform::services::SecondLaunchLimits second_launch_limits();

// The deep-link service on the application's schemes; a link longer than
// any sign-in callback is never parsed.
std::shared_ptr<platform::services::DeepLinks> make_deep_links(std::vector<std::string> schemes);

// Shows the existing main window or rebuilds it; runs the window work on
// the main thread and returns its result to the calling thread.
using ReopenMainWindow = std::function<platform::Status()>;

// A later launch while this one runs: nothing when any argument is exactly
// "--lumovane-autostart", otherwise reopen the main window (an error is
// written as one line to standard error). The working directory is unused.
void on_second_instance(const std::vector<std::string>& arguments, const std::string& working_directory,
                        const ReopenMainWindow& reopen_main_window);

// Reopens the main window for a second launch; an error is written as one
// line to standard error.
void reopen_for_second_launch(const ReopenMainWindow& reopen_main_window);

// The single-instance service's second-launch handler: the arguments go to
// the deep-link service first, then to on_second_instance. A lone argument
// that would be a deep link but is too long for any sign-in callback is not
// taken (one log line); the launch still counts as a second launch. Runs on
// the single-instance thread.
platform::services::SecondLaunchHandler make_second_launch_handler(
    std::shared_ptr<platform::services::DeepLinks> deep_links, ReopenMainWindow reopen_main_window);

// Second launches that arrive before the setup step has built the main
// window. Reopening it then would build a window of its own, and start the
// local runtime for it, beside the step's; so the reopening is owed until
// the step is done, and done once then (showing one window twice would
// change nothing).
class EarlySecondLaunches {
public:
    // Before setup_done(): notes that a launch wants the main window and
    // answers true. After it: false, the caller reopens the window itself.
    bool defer();
    // From now on nothing is deferred. Whether a launch was.
    bool setup_done();

private:
    struct State {
        bool setup_done = false;
        bool owed = false;
    };
    platform::Guarded<State> state_;
};

}  // namespace lumovane
