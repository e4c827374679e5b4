#pragma once
// The desktop's save-file dialog. It is built and shown on the main thread
// (GtkFileChooserNative, which uses the desktop portal where one runs) and
// answers through a future, so the main loop never runs nested and keeps
// serving everything else, and nothing holds a thread while the user
// decides.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/core/result.h"
#include "platform/shell/window.h"

namespace platform::shell {

struct FileFilter {
    std::string name{};
    std::vector<std::string> extensions{};  // without the dot, matched as written
};

struct SaveDialogOptions {
    // Attached to this window when it is realised on the display; else none.
    std::optional<Window> parent{};
    std::string suggested_name{};
    std::vector<FileFilter> filters{};
    // Empty: the toolkit's own "Save As", in the toolkit's language.
    std::string title{};
    // The folder the dialog opens in when it exists; else (and without one)
    // the user's Downloads folder, else the home folder. Never the process's
    // working directory, which means nothing to the user.
    std::optional<std::filesystem::path> start_folder{};
};

// The folder a dialog with these options opens in.
std::filesystem::path save_dialog_start_folder(const SaveDialogOptions& options);

// The chosen file, or nullopt when the user closed the dialog without one.
using SaveDialogAnswer = Result<std::optional<std::filesystem::path>>;

// Shows the dialog from any thread and returns at once. The future is
// fulfilled on the main thread with the choice, or with the error "save
// dialog was not answered in time" once `bound` has passed (the dialog is
// withdrawn then), or "save dialog was closed without an answer".
async::Future<std::optional<std::filesystem::path>> save_file_dialog(
    SaveDialogOptions options, std::chrono::milliseconds bound = std::chrono::hours(1));

// The same, blocking the calling thread until the answer. Not for the main
// thread: it would wait on itself, and is refused.
SaveDialogAnswer save_file_dialog_blocking(SaveDialogOptions options,
                                           std::chrono::milliseconds bound = std::chrono::hours(1));

// Test seam: replaces what runs on the main thread in place of the native
// dialog. It gets the options and must call `answer` once (at once or later,
// on the main thread). An empty function restores the native dialog.
using SaveDialogRunner = std::function<void(const SaveDialogOptions& options,
                                            std::function<void(SaveDialogAnswer)> answer)>;
void set_save_dialog_runner_for_testing(SaveDialogRunner runner);

}  // namespace platform::shell
