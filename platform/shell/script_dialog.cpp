#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/shell/app_core.h"
#include "platform/shell/webkit_ptr.h"

namespace platform::shell {
namespace {

// One page dialog waiting for its answer. The engine's request is held by a
// reference of our own and answered from the dialog's response, so no main
// loop runs nested while the page waits.
struct PendingDialog {
    ScriptDialogPtr request;
    WebKitScriptDialogType type = WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkEntry* entry = nullptr;  // prompt() only
    bool accepted = false;
    std::string text;  // what a prompt() was answered with
};

void on_page_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    pending->accepted = response == GTK_RESPONSE_OK;
    if (pending->accepted && pending->entry) pending->text = gtk_entry_get_text(pending->entry);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs however the dialog goes (answered, or destroyed with its parent), so
// the page always gets its answer: a refused confirm() is false, a refused
// prompt() null.
void on_page_dialog_destroyed(GtkWidget*, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    WebKitScriptDialog* request = pending->request.get();
    switch (pending->type) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(request, pending->accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (pending->accepted) webkit_script_dialog_prompt_set_text(request, pending->text.c_str());
            break;
        default:
            break;
    }
    webkit_script_dialog_close(request);
}

bool cancel_by_default(const Window::Record& record, WebKitScriptDialogType type) {
    if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM || !record.script_dialogs.confirm_defaults_to_cancel) return false;
    const char* uri = webkit_web_view_get_uri(record.webview);
    return record.script_dialogs.confirm_defaults_to_cancel(uri ? uri : "");
}

}  // namespace

bool show_script_dialog(const Window::Record& record, WebKitScriptDialog* request) {
    if (!record.window || record.script_dialogs.title.empty()) return false;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    const char* message = webkit_script_dialog_get_message(request);
    // A page asking before it is left may give no text of its own.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && (!message || !*message)) message = "Leave this page?";
    // The page's text goes in as a "%s" argument: never read as markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(record.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message ? message : "");
    gtk_window_set_title(GTK_WINDOW(dialog), record.script_dialogs.title.c_str());

    auto* pending = new PendingDialog{ScriptDialogPtr(webkit_script_dialog_ref(request)), type, nullptr, false, {}};
    const gint default_response = cancel_by_default(record, type) ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
    GtkWidget* focused = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(request);
        gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
        gtk_widget_show(entry);
        pending->entry = GTK_ENTRY(entry);
        focused = entry;
    }
    // Enter answers what the focused button says, so the default holds the focus.
    if (focused) gtk_widget_grab_focus(focused);
    g_signal_connect(dialog, "response", G_CALLBACK(on_page_dialog_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_page_dialog_destroyed), pending);
    gtk_widget_show(dialog);
    return true;
}

}  // namespace platform::shell
