#pragma once
// Export to a file: the main window's page hands over a suggested file name
// and a text; the user picks the place in the save dialog and the text is
// written there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/dialog.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kDefaultExportFileName = "lumovane-export.txt";

// The name suggested in the dialog: trimmed, its last path piece, without
// control characters; never empty.
std::string default_export_file_name(std::string_view filename);

// The text after the last dot; none without a dot or when the last dot is
// the first character. May be empty ("archive.").
std::optional<std::string_view> export_file_extension(std::string_view name);

// The product's filter name in the given language.
std::string_view export_filter_name(Locale locale);

// One filter of the suggested name's extension, or none without one.
std::vector<platform::shell::FileFilter> export_filters(std::string_view suggested_name, Locale locale);

// Replaces whatever is at `path` with exactly the bytes of `data`: written to
// a new file in the same directory, flushed to disk, then renamed over the
// target, so the target is either the old file or the whole new one. A new
// file gets 0666 less the file-creation mask; a replaced one keeps its mode.
platform::Status write_export_file_blocking(const std::filesystem::path& path, std::string_view data);

// The folder of a run's last export, where the next save dialog opens; the
// run's own is AppState::last_export_folder.
using ExportFolder = platform::Guarded<std::optional<std::filesystem::path>>;

// The command's work once the calling window is known (`parent` may be
// none) and has passed the row's rule: dialog, write, and `last_folder` set
// to the written file's folder. The future is fulfilled when the write has
// ended or the dialog was cancelled; no thread waits meanwhile. `last_folder`
// outlives that.
platform::async::Future<platform::json::Value> save_export(ExportFolder& last_folder,
                                                           const std::optional<platform::shell::Window>& parent,
                                                           const std::string& filename, std::string data);

// desktop_save_export: asks for a place in the save dialog and writes `data`
// there; answers true when written, false when the dialog was cancelled.
platform::async::Future<platform::json::Value> save_export_command(const platform::shell::AppHandle& app,
                                                                  const platform::shell::CommandCaller& caller,
                                                                  const std::string& filename, std::string data);

}  // namespace lumovane
