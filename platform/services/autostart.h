#pragma once
// Start at login through an XDG autostart entry: "<name>.desktop" in the
// user's autostart directory, whose Exec line starts the program with the
// launch arguments.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform::services {

// One argument as the Desktop Entry Exec key needs it: quoted when it holds
// a reserved character, "%" doubled, and the key file's string escapes
// applied. Ordinary arguments come out unchanged.
std::string desktop_exec_argument(std::string_view argument);

// The path a user starts the program at `executable` by: in an install tree,
// where the executable is PREFIX/lib/FOLDER/NAME, the link PREFIX/bin/NAME
// when it leads to that executable; otherwise the executable itself.
std::filesystem::path launch_path(const std::filesystem::path& executable);

class Autostart {
public:
    Autostart(std::string name, std::vector<std::string> arguments, std::filesystem::path program,
              std::filesystem::path autostart_directory);

    std::filesystem::path entry_path() const;
    // The entry's lines, separated by line feeds, none after the last.
    std::string entry_content() const;

    // Writes the entry, creating the directory when missing.
    Status enable() const;
    // Removes the entry when it exists.
    Status disable() const;
    bool is_enabled() const;

private:
    std::string name_;
    std::vector<std::string> arguments_;
    std::filesystem::path program_;
    std::filesystem::path directory_;
};

}  // namespace platform::services
