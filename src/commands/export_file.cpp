#include "src/commands/export_file.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "pages/page_assets.h"
#include "platform/async/runtime.h"
#include "platform/core/file_io.h"
#include "platform/core/utf8.h"
#include "src/shell_pages/control_chars.h"
#include "src/state/app_handle.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

// The save dialog's texts, from pages/export_dialog/texts.json.
const TextTable& dialog_texts() {
    static const TextTable table = TextTable::parse_builtin(page_assets::export_dialog_texts_json, {"filterName"});
    return table;
}

// The file a write to `path` would reach: a symbolic link is followed, so
// the rename replaces the file it points to and not the link.
std::filesystem::path write_target(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && ::realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

}  // namespace

std::string default_export_file_name(std::string_view filename) {
    std::string_view trimmed = platform::utf8::trim_white_space(filename);
    std::string_view last;
    bool found = false;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t slash = trimmed.find('/', start);
        std::size_t end = slash == std::string_view::npos ? trimmed.size() : slash;
        std::string_view piece = trimmed.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            last = piece;
            found = true;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string name = found && last != ".." ? strip_control_chars(last) : std::string();
    return name.empty() ? std::string(kDefaultExportFileName) : name;
}

std::optional<std::string_view> export_file_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view export_filter_name(Locale locale) { return dialog_texts().text(locale, "filterName"); }

std::vector<platform::shell::FileFilter> export_filters(std::string_view suggested_name, Locale locale) {
    auto extension = export_file_extension(suggested_name);
    if (!extension || extension->empty()) return {};
    return {platform::shell::FileFilter{std::string(export_filter_name(locale)), {std::string(*extension)}}};
}

platform::Status write_export_file_blocking(const std::filesystem::path& path, std::string_view data) {
    const std::filesystem::path target = write_target(path);
    platform::file_io::ReplaceOptions options;
    // A fixed short name: the target's own name may already be as long as
    // the file system allows.
    options.temp_stem = ".export-";
    struct stat existing {};
    options.mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777)
                                                          : platform::file_io::new_file_mode(0666);
    return platform::file_io::atomic_replace(target, data, options);
}

platform::async::Future<platform::json::Value> save_export(ExportFolder& last_folder,
                                                           const std::optional<platform::shell::Window>& parent,
                                                           const std::string& filename, std::string data) {
    using platform::json::Value;
    std::string suggested = default_export_file_name(filename);
    auto config = load_desktop_runtime_config();
    Locale locale = config.ok() ? config->locale : Locale::En;

    platform::shell::SaveDialogOptions options;
    options.parent = parent;
    options.suggested_name = suggested;
    options.filters = export_filters(suggested, locale);
    options.start_folder = last_folder.copy();
    // Nothing waits while the dialog is open, which may be for an hour: the
    // dialog's answer starts the write, and the write's end answers.
    platform::async::Promise<Value> promise("the export ended without an answer");
    auto answer = promise.future();
    platform::shell::save_file_dialog(std::move(options))
        .then([&last_folder, promise = std::move(promise),
               data = std::move(data)](platform::shell::SaveDialogAnswer chosen) mutable {
            if (!chosen.ok()) return promise.set_error(chosen.error());
            if (!chosen->has_value()) return promise.set_value(false);
            std::filesystem::path path = **chosen;
            platform::async::spawn_blocking([path, data = std::move(data)] { return write_export_file_blocking(path, data); })
                .then([&last_folder, promise = std::move(promise),
                       path](platform::Result<platform::Status> job) mutable {
                    if (!job.ok()) return promise.set_error(job.error());
                    if (!job->ok()) return promise.set_error(job->error());
                    *last_folder.lock() = path.parent_path();
                    promise.set_value(true);
                });
        });
    return answer;
}

}  // namespace lumovane

namespace lumovane {

platform::async::Future<platform::json::Value> save_export_command(const platform::shell::AppHandle& app,
                                                                  const platform::shell::CommandCaller& caller,
                                                                  const std::string& filename, std::string data) {
    return save_export(app_state(app).last_export_folder, app.get_window(caller.window_label), filename,
                       std::move(data));
}

}  // namespace lumovane
