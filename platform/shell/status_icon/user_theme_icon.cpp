/*
 * Copies a symbolic icon's SVG from its own theme tree to the same relative path under the user's
 * icons folder, and reports which form a host can then use. The source is read first, so nothing
 * in the user's tree is touched unless there are bytes to lay. What lies at the target then
 * decides between keeping it, writing and giving up. Failures come back as a form with a warning.
 */
#include "platform/shell/status_icon/user_theme_icon.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

#include "platform/core/file_io.h"
#include "platform/core/os_error.h"

namespace platform::shell::status_icon {

namespace fs = std::filesystem;

std::filesystem::path status_icon_file(const std::string& name) {
    return fs::path("hicolor") / "scalable" / "status" / (name + ".svg");
}

namespace {

// The theme cannot be given the icon at `target`: a host that looks it up
// by name there finds whatever lies in its place, or else nothing.
UserThemeIcon unusable(const fs::path& target, const std::string& why) {
    std::error_code error;
    // The link itself is examined, so a dangling one counts as taken, and so does a place whose
    // look-up fails.
    const bool taken = fs::symlink_status(target, error).type() != fs::file_type::not_found;
    return {taken ? ThemeIconForm::Pixmap : ThemeIconForm::OwnFolder,
            "the tray icon cannot be laid at " + target.string() + " (" + why + "); the desktop is given " +
                (taken ? "its pixmap" : "the icon's own folder") + " instead"};
}

}  // namespace

UserThemeIcon lay_in_user_theme(const TemplateIcon& icon, const fs::path& data_home, bool found_elsewhere) {
    constexpr std::size_t kIconLimit = 1 << 20;
    const fs::path own = fs::path(icon.theme_path) / status_icon_file(icon.name);
    auto bytes = file_io::read_whole(own, kIconLimit);
    if (!bytes) return {ThemeIconForm::Pixmap, "the tray icon " + own.string() + " cannot be read: " + bytes.error()};
    const fs::path target = data_home / "icons" / status_icon_file(icon.name);

    std::error_code error;
    const fs::file_type there = fs::status(target, error).type();
    if (there == fs::file_type::not_found) {
        if (found_elsewhere) return {ThemeIconForm::ByName, {}};
    } else if (there == fs::file_type::regular) {
        // A file that cannot be read back counts as different and is replaced too.
        auto laid = file_io::read_whole(target, kIconLimit);
        if (laid && *laid == *bytes) return {ThemeIconForm::ByName, {}};
    } else if (there == fs::file_type::directory) {
        return unusable(target, "a folder is there");
    } else if (there == fs::file_type::none) {
        return unusable(target, os_error_text(error));
    } else {
        return unusable(target, "something that is no file is there");
    }

    fs::path folder;
    // Goes down from the root, making one level at a time; EEXIST lets levels already there pass
    // with their modes untouched, and 0700 applies to new ones only.
    for (const auto& part : target.parent_path()) {
        folder /= part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unusable(target, os_error_text(errno));
    }
    auto written = file_io::atomic_replace(target, *bytes);
    if (!written) return unusable(target, written.error());
    return {ThemeIconForm::ByName, {}};
}

}  // namespace platform::shell::status_icon
