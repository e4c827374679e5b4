#pragma once
// What the launcher, the full shell and its updater agree on: the
// single-instance names by which a later launch finds the running one, and
// the names of the two executables that sit side by side in the program's
// folder.

#include <filesystem>
#include <string_view>

#include "platform/services/instance_hand_over.h"

namespace lumovane {

// The program users start (menu entry, start at login, the browser's
// lumovane: links): it hands over to a running shell before the toolkit is
// loaded, and otherwise execs the shell beside it.
inline constexpr std::string_view kLauncherExecutableName = "lumovane-desktop";
// The full shell, beside the launcher.
inline constexpr std::string_view kShellExecutableName = "lumovane-desktop-shell";

// "com.lumovane.desktop.SingleInstance" at "/com/lumovane/desktop/SingleInstance",
// interface "org.SingleInstance.DBus", method "ExecuteCallback".
platform::services::SingleInstanceNames single_instance_names();

// A later launch that the running shell refused (it handed over more than
// the shell takes) must not pass for one handed over: it writes the reason
// as one line to standard error and gives the exit code to end with.
inline constexpr int kRefusedLaunchExitCode = 1;
int report_refused_launch(std::string_view reason);

// The executable named `name` in the folder of `executable`.
std::filesystem::path program_beside(const std::filesystem::path& executable, std::string_view name);

}  // namespace lumovane
