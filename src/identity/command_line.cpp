/*
 * Answers --help and --version straight from the argument list and tells the caller by the return
 * value whether to go on starting. A result of 0 or 1 is an exit code, while -1 means that the
 * arguments were not answered here.
 */
#include "src/identity/command_line.h"

#include <cstdio>

#include "context/app_identity.h"
#include "platform/core/file_io.h"
#include "src/identity/launch_names.h"

namespace lumovane {

std::string command_line_usage() {
    const std::string program(kLauncherExecutableName);
    return "Usage: " + program +
           " [--lumovane-autostart | lumovane://LINK]\n"
           "\n"
           "Starts Lumovane desktop, or brings the window of the one already running\n"
           "to the front.\n"
           "\n"
           "  --lumovane-autostart  start as at login: hidden when the tray icon or a\n"
           "                        global shortcut can show the window; a Lumovane\n"
           "                        already running is left as it is\n"
           "  lumovane://LINK       hand a lumovane: link (the browser sign-in's\n"
           "                        answer) to Lumovane, started when it does not run\n"
           "  --help                print this help and exit\n"
           "  --version             print the version and exit\n";
}

int answer_command_line(const std::vector<std::string>& arguments) {
    // The program path counts too, so "--version" alone makes a size of 2; "--help --version"
    // makes 3 and is left to the normal start.
    if (arguments.size() != 2) return -1;
    std::string text;
    if (arguments[1] == "--help") {
        text = command_line_usage();
    } else if (arguments[1] == "--version") {
        text = std::string(kLauncherExecutableName) + " " + std::string(kAppVersion) + "\n";
    } else {
        return -1;
    }
    // Descriptor 1 is standard output. A partial write counts as a failure as well, so a script
    // never gets 0 for cut-off text.
    const bool written = platform::file_io::write_fully(1, text) == text.size();
    return written ? 0 : 1;
}

}  // namespace lumovane
