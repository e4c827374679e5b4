/*
 * Turns the application's constants into settings for logging, start at login and single-instance
 * handling, and decides what a later launch does to the running shell. A second launch's arguments
 * go through the deep-link check first and then to the reopening of the main window, unless they
 * carry the start-at-login flag. EarlySecondLaunches holds such a reopening back while setup is
 * still building the window. Its two flags sit behind one lock, since launches and the setup step
 * can reach them from different threads.
 */
#include "src/app/service_settings.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "context/app_identity.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/log/targets.h"
#include "src/signin/browser_signin.h"

namespace lumovane {
namespace {

// Matches whole path components, not bare prefixes: for the component "platform_window", the
// target "platform_window::size" leaves "::size" and matches, while "platform_windows" leaves "s"
// and does not. A target shorter than the component fails the first comparison.
bool names_component(std::string_view target, std::string_view component) {
    if (target.substr(0, component.size()) != component) return false;
    std::string_view rest = target.substr(component.size());
    return rest.empty() || rest.substr(0, 2) == "::";
}

bool is_window_shell_target(std::string_view target) {
    using namespace platform::log;
    for (std::string_view component : {kShellFramework, kShellWindow, kShellWebview, kShellMenu}) {
        if (names_component(target, component)) return true;
    }
    // The loop above rejects a package such as "platform_shell_ipc", because "_ipc" is neither
    // empty nor a "::" suffix; this prefix test catches it.
    std::string packages = std::string(kShellFramework) + "_";
    return target.substr(0, packages.size()) == packages;
}

}  // namespace

// An Info record from "platform_webview::x" is dropped, while the same level from a target outside
// the window shell passes.
bool filter_shell_log_record(std::string_view target, platform::log::Level level) {
    if (!is_window_shell_target(target)) return true;
    return level == platform::log::Level::Error || level == platform::log::Level::Warn;
}

platform::log::Config shell_log_config() {
    platform::log::Config config;
    if (auto dir = platform::dirs::app_log_dir(kAppIdentifier); dir.ok()) {
        config.directory = *dir;
        config.file_name = std::string(kProductName) + ".log";
    }
    config.max_bytes = kLogFileMaxBytes;
    config.max_level = platform::log::Level::Info;
    config.filter = filter_shell_log_record;
    return config;
}

void init_shell_logging() { platform::log::init(shell_log_config()); }

platform::Result<platform::services::Autostart> build_autostart_plugin() {
    auto config = TRY(platform::dirs::user_config_dir());
    // The launcher, which hands a start at login over to a shell already
    // running without loading the toolkit; and the installed link rather
    // than the file behind it: the path the desktop entry and the user start
    // the program by.
    const auto running = TRY(platform::dirs::current_exe());
    // The launcher is looked for beside the running executable. The error code overload keeps a
    // failed lookup from throwing; it counts as no launcher, and the running executable is used.
    auto program = program_beside(running, kLauncherExecutableName);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) program = running;
    auto exe = platform::services::launch_path(program);
    return platform::services::Autostart(std::string(kAutostartEntryName), {std::string(kAutostartArgument)}, exe,
                                         config / "autostart");
}

platform::services::SecondLaunchLimits second_launch_limits() {
    platform::services::SecondLaunchLimits limits;
    limits.max_bytes = kSecondLaunchMaxBytes;
    limits.on_refused = [](std::size_t bytes) {
        platform::log::warn(kLogDesktopLifecycle, "refused a second launch: it handed over " + std::to_string(bytes) +
                                                      " bytes, more than " + std::to_string(kSecondLaunchMaxBytes));
    };
    return limits;
}

std::shared_ptr<platform::services::DeepLinks> make_deep_links(std::vector<std::string> schemes) {
    return std::make_shared<platform::services::DeepLinks>(std::move(schemes), kDesktopAuthCallbackMaxUrlLength);
}

void reopen_for_second_launch(const ReopenMainWindow& reopen_main_window) {
    if (!reopen_main_window) return;
    auto shown = reopen_main_window();
    if (!shown.ok()) {
        platform::write_stderr_line("failed to focus existing Lumovane window for second launch: " + shown.error());
    }
}

void on_second_instance(const std::vector<std::string>& arguments, const std::string&,
                        const ReopenMainWindow& reopen_main_window) {
    // The flag must equal a whole argument; "--lumovane-autostart=1" would still reopen the
    // window.
    if (std::find(arguments.begin(), arguments.end(), kAutostartArgument) != arguments.end()) {
        return;
    }
    reopen_for_second_launch(reopen_main_window);
}

platform::services::SecondLaunchHandler make_second_launch_handler(
    std::shared_ptr<platform::services::DeepLinks> deep_links, ReopenMainWindow reopen_main_window) {
    return [deep_links = std::move(deep_links), reopen = std::move(reopen_main_window)](
               std::vector<std::string> arguments, std::string working_directory) {
        // The length is tested before take_arguments, so an overlong link is logged and never
        // handed on. Both branches continue to on_second_instance, so the window still comes
        // forward.
        if (deep_links && deep_links->too_long(arguments)) {
            platform::log::warn(kLogDesktopLifecycle, "refused the deep link of a second launch: it has " +
                                                          std::to_string(arguments[1].size()) +
                                                          " bytes, more than a sign-in callback can have (" +
                                                          std::to_string(kDesktopAuthCallbackMaxUrlLength) + ")");
        } else if (deep_links) {
            deep_links->take_arguments(arguments);
        }
        on_second_instance(arguments, working_directory, reopen);
    };
}

// The flag is read and the debt noted under one lock, so a launch racing with setup_done() is
// either owed or told to reopen the window itself, never lost between the two.
bool EarlySecondLaunches::defer() {
    auto state = state_.lock();
    if (state->setup_done) return false;
    state->owed = true;
    return true;
}

bool EarlySecondLaunches::setup_done() {
    auto state = state_.lock();
    state->setup_done = true;
    // Returns the debt and clears it: three launches deferred during setup give one true here, and
    // a repeated call gives false.
    return std::exchange(state->owed, false);
}

}  // namespace lumovane
