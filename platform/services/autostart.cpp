/*
 * Builds a desktop entry that starts a program at login, and writes, removes or looks for it on
 * disk. The program path and each argument pass through desktop_exec_argument, which quotes for
 * the Exec line and then escapes for the key file. An Autostart object caches nothing about the
 * entry: the file's presence is the whole enabled state, so changes made by others are seen at the
 * next call.
 */
#include "platform/services/autostart.h"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/core/glib_ptr.h"
#include "platform/core/os_error.h"

namespace platform::services {
namespace {

// The characters that force quoting under the Desktop Entry rules.
bool is_reserved(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<':
        case '~': case '|': case '&': case ';': case '$': case '*': case '?': case '#':
        case '`': case '(': case ')':
            return true;
        default:
            return false;
    }
}

// The escapes of a key file string value; applied after quoting, so a
// backslash inside quotes ends up written as four.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // An empty argument needs quotes too, or it would vanish between the spaces of the Exec line.
    bool quote = argument.empty();
    for (char c : argument) quote = quote || is_reserved(c);
    std::string quoted;
    if (quote) quoted += '"';
    for (char c : argument) {
        // A single percent sign would start a field code in Exec. Doubling it needs no quotes: 50%
        // becomes 50%%.
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        // Inside quotes these four characters take a backslash, which escape_string_value then
        // doubles. A dollar sign is therefore written with two backslashes before it.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (quote) quoted += '"';
    return escape_string_value(quoted);
}

std::filesystem::path launch_path(const std::filesystem::path& executable) {
    const std::filesystem::path tree = executable.parent_path();
    // For /usr/lib/app/tool the tree is /usr/lib/app and its parent is named lib, so the candidate
    // link is /usr/bin/tool.
    if (tree.parent_path().filename() != "lib") return executable;
    const std::filesystem::path link = tree.parent_path().parent_path() / "bin" / executable.filename();
    std::error_code ec;
    // The link is used only if it is a symlink that resolves to this very file. Errors, such as a
    // missing link, make either test false and fall back to the executable.
    if (!std::filesystem::is_symlink(link, ec) || !std::filesystem::equivalent(link, executable, ec)) return executable;
    return link;
}

Autostart::Autostart(std::string name, std::vector<std::string> arguments,
                     std::filesystem::path program, std::filesystem::path autostart_directory)
    : name_(std::move(name)),
      arguments_(std::move(arguments)),
      program_(std::move(program)),
      directory_(std::move(autostart_directory)) {}

std::filesystem::path Autostart::entry_path() const { return directory_ / (name_ + ".desktop"); }

std::string Autostart::entry_content() const {
    // Each piece is quoted by itself, so the plain spaces added between them remain separators.
    std::string exec = desktop_exec_argument(program_.string());
    std::string launch_arguments;
    for (size_t i = 0; i < arguments_.size(); ++i) {
        if (i > 0) launch_arguments += ' ';
        launch_arguments += desktop_exec_argument(arguments_[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + name_ + "\n"
           "Comment=" + name_ + "startup script\n"
           "Exec=" + exec + " " + launch_arguments + "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

Status Autostart::enable() const {
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    // A directory that already exists is no error, so the error code is tested and not the return
    // value.
    if (ec) {
        return make_error("failed to create autostart directory " + directory_.string() + ": " +
                          os_error_text(ec));
    }
    std::string content = entry_content();
    GErrorPtr error;
    // The consistent mode replaces the file as a whole, so a reader at login finds the old entry
    // or the new one, not half of one.
    if (!g_file_set_contents_full(entry_path().c_str(), content.data(),
                                  static_cast<gssize>(content.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, GErrorOut(error))) {
        return make_error("failed to write autostart entry: " + error_text(error));
    }
    return ok_status();
}

Status Autostart::disable() const {
    // An entry that is already gone counts as success, which makes repeated calls harmless.
    if (std::remove(entry_path().c_str()) != 0 && errno != ENOENT) {
        return make_error("failed to remove autostart entry " + entry_path().string() + ": " +
                          os_error_text(errno));
    }
    return ok_status();
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    // With the error code overload a failed lookup does not throw and reads as not enabled.
    return std::filesystem::exists(entry_path(), ec);
}

}  // namespace platform::services
