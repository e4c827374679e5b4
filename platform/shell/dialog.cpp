#include "platform/shell/dialog.h"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/app_core.h"
#include "platform/shell/window.h"

namespace platform::shell {
namespace {

constexpr const char* kNotAnsweredInTime = "save dialog was not answered in time";

std::mutex& runner_mutex() {
    static std::mutex mutex;
    return mutex;
}

SaveDialogRunner& test_runner() {
    static SaveDialogRunner runner;
    return runner;
}

// One open native dialog; owned by its response handler until it answers or
// is withdrawn, whichever comes first.
struct OpenDialog {
    GRef<GtkFileChooserNative> dialog;
    std::function<void(SaveDialogAnswer)> answer;

    void finish(SaveDialogAnswer result) {
        if (!dialog) return;
        auto done = std::move(answer);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog.get()));
        dialog.reset();
        if (done) done(std::move(result));
    }
};

SaveDialogAnswer chosen_path(GtkFileChooser* chooser) {
    GRef<GFile> file = GRef<GFile>::adopt(gtk_file_chooser_get_file(chooser));
    if (!file) return std::optional<std::filesystem::path>{};
    GCharPtr path(g_file_get_path(file.get()));
    if (!path) {
        GCharPtr uri(g_file_get_uri(file.get()));
        return make_error(std::string("the chosen file is not a local path: ") + (uri ? uri.get() : "?"));
    }
    return std::optional<std::filesystem::path>(std::filesystem::path(path.get()));
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    // A copy: finishing drops the dialog, and with it the closure's own.
    std::shared_ptr<OpenDialog> open = *static_cast<std::shared_ptr<OpenDialog>*>(data);
    SaveDialogAnswer result = response == GTK_RESPONSE_ACCEPT ? chosen_path(GTK_FILE_CHOOSER(native))
                                                               : SaveDialogAnswer(std::optional<std::filesystem::path>{});
    open->finish(std::move(result));
}

GtkWindow* parent_of(const SaveDialogOptions& options) {
    if (!options.parent) return nullptr;
    GtkWindow* window = options.parent->record()->window;
    // Without a realised window the dialog has no toplevel to attach to.
    if (!window || !gtk_widget_get_window(GTK_WIDGET(window)) || !gtk_widget_get_display(GTK_WIDGET(window)))
        return nullptr;
    return window;
}

// A button label as a title: without its mnemonic, whether marked inside
// the word ("Speichern _unter") or after it ("名前を付けて保存(_A)").
std::string without_mnemonic(std::string_view label) {
    std::string text;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label.compare(i, 2, "(_") == 0 && i + 3 < label.size() && label[i + 3] == ')') {
            i += 3;
            continue;
        }
        if (label[i] == '_' && i + 1 < label.size() && label[i + 1] != '_') continue;
        if (label[i] == '_') ++i;  // "__" is a written underscore
        text += label[i];
    }
    return text;
}

// The toolkit's own words for the dialog, in the toolkit's language: its
// catalogue has no "Save File", so its "Save As" label serves.
std::string default_title() { return without_mnemonic(g_dpgettext2("gtk30", "Stock label", "Save _As")); }

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
}

// Main thread. The record lets a caller that stops waiting withdraw it.
std::shared_ptr<OpenDialog> show_native(const SaveDialogOptions& options, std::function<void(SaveDialogAnswer)> answer) {
    auto open = std::make_shared<OpenDialog>();
    open->answer = std::move(answer);
    // Without a title of its own a dialog would be named after the program's
    // file name.
    const std::string title = options.title.empty() ? default_title() : options.title;
    open->dialog = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        title.c_str(), parent_of(options), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->dialog.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::filesystem::path folder = save_dialog_start_folder(options);
    (void)gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!options.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, options.suggested_name.c_str());
    for (const FileFilter& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(open->dialog.get()), TRUE);
    // The closure keeps the record alive while GTK may still call back.
    g_signal_connect_data(open->dialog.get(), "response", G_CALLBACK(on_response), new std::shared_ptr<OpenDialog>(open),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<OpenDialog>*>(data); },
                          GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->dialog.get()));
    return open;
}

}  // namespace

std::filesystem::path save_dialog_start_folder(const SaveDialogOptions& options) {
    if (options.start_folder && is_folder(*options.start_folder)) return *options.start_folder;
    if (auto downloads = user_download_folder(); is_folder(downloads)) return downloads;
    return g_get_home_dir();
}

void set_save_dialog_runner_for_testing(SaveDialogRunner runner) {
    std::lock_guard lock(runner_mutex());
    test_runner() = std::move(runner);
}

async::Future<std::optional<std::filesystem::path>> save_file_dialog(SaveDialogOptions options,
                                                                     std::chrono::milliseconds bound) {
    SaveDialogRunner runner;
    {
        std::lock_guard lock(runner_mutex());
        runner = test_runner();
    }
    using Chosen = std::optional<std::filesystem::path>;
    auto promise = std::make_shared<async::Promise<Chosen>>("save dialog was closed without an answer");
    auto future = promise->future();
    // The answer is the promise's only owner, so a dialog that goes away
    // without answering fails the future instead of leaving it to the bound.
    std::weak_ptr<async::Promise<Chosen>> unanswered = promise;
    std::function<void(SaveDialogAnswer)> answer = [promise = std::move(promise)](SaveDialogAnswer result) {
        promise->set_result(std::move(result));
    };
    // The dialog, once shown; like the promise, touched on the main thread only.
    auto shown = std::make_shared<std::shared_ptr<OpenDialog>>();
    bool posted = async::MainThread::post([options = std::move(options), runner, answer = std::move(answer),
                                           shown]() mutable {
        if (runner) runner(options, std::move(answer));
        else *shown = show_native(options, std::move(answer));
    });
    if (!posted) return async::ready_future<Chosen>(make_error(async::MainThread::not_running_text()));
    async::run_after(bound, [shown, unanswered] {
        (void)async::MainThread::post([shown, unanswered] {
            const auto late = [] { return make_error(kNotAnsweredInTime); };
            if (*shown) (*shown)->finish(late());
            else if (auto waiting = unanswered.lock()) waiting->set_result(late());
        });
    });
    return future;
}

SaveDialogAnswer save_file_dialog_blocking(SaveDialogOptions options, std::chrono::milliseconds bound) {
    if (async::MainThread::is_current()) return make_error("the save dialog cannot be awaited on the main thread");
    auto future = save_file_dialog(std::move(options), bound);
    // The dialog withdraws itself after the bound; the wait keeps the same
    // bound for a main loop that no longer runs to do it.
    if (!future.wait_for(bound)) return make_error(kNotAnsweredInTime);
    return future.get();
}

}  // namespace platform::shell
