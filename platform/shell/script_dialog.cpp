#include "platform/shell/script_dialog.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/main_thread.h"
#include "platform/shell/app_core.h"
#include "platform/shell/webkit_ptr.h"
#include "platform/shell/window_signals.h"

namespace platform::shell {
namespace {

// One page dialog waiting for its answer. The engine's request is held by a
// reference of our own and answered from the dialog's response, so no main
// loop runs nested while the page waits.
struct PendingDialog {
    ScriptDialogPtr request;
    WebKitScriptDialogType type = WEBKIT_SCRIPT_DIALOG_ALERT;
    std::weak_ptr<Window::Record> record;
    GtkEntry* entry = nullptr;        // prompt() only
    GtkToggleButton* stop = nullptr;  // when the stop was offered
    bool accepted = false;
    std::string text;  // what a prompt() was answered with
};

// The page's own view takes no input while one of its dialogs is up, as
// under a modal grab; the grab itself stays with the dialog (its own window
// group), so the window's close and every other window go on working.
void sync_view_input(Window::Record& record) {
    if (!record.window || !record.webview) return;
    GtkWidget* view = GTK_WIDGET(record.webview);
    auto& state = record.page_dialogs;
    const bool input = state.open.empty();
    if (input == static_cast<bool>(gtk_widget_get_sensitive(view))) return;
    // A view made insensitive loses the window's focus: it gets it back, so
    // that the keyboard reaches the page again where it was.
    if (!input) state.view_had_focus = gtk_window_get_focus(record.window) == view;
    gtk_widget_set_sensitive(view, input);
    if (input && state.view_had_focus) gtk_widget_grab_focus(view);
}

void forget_dialog(Window::Record& record, GtkWidget* dialog) {
    auto& open = record.page_dialogs.open;
    open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
    sync_view_input(record);
}

void on_page_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    pending->accepted = response == GTK_RESPONSE_OK;
    if (pending->accepted && pending->entry) pending->text = gtk_entry_get_text(pending->entry);
    if (auto record = pending->record.lock()) {
        record->page_dialogs.run.dialog_answered(g_get_monotonic_time());
        // Ticked, the box stops the document's dialogs whichever way this one went.
        if (pending->stop && gtk_toggle_button_get_active(pending->stop)) record->page_dialogs.stopped = true;
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The answer the page gets; a refused confirm() is false, a refused prompt() null.
void answer(WebKitScriptDialog* request, WebKitScriptDialogType type, bool accepted, const std::string& text) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(request, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            if (accepted) webkit_script_dialog_prompt_set_text(request, text.c_str());
            break;
        default:
            break;
    }
}

// Runs however the dialog goes (answered, refused for the window's exit, or
// destroyed with its parent), so the page always gets its answer.
void on_page_dialog_destroyed(GtkWidget* dialog, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    if (auto record = pending->record.lock()) forget_dialog(*record, dialog);
    answer(pending->request.get(), pending->type, pending->accepted, pending->text);
    webkit_script_dialog_close(pending->request.get());
}

bool cancel_by_default(const Window::Record& record, WebKitScriptDialogType type) {
    if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM || !record.page_dialogs.options.confirm_defaults_to_cancel) return false;
    const char* uri = webkit_web_view_get_uri(record.webview);
    return record.page_dialogs.options.confirm_defaults_to_cancel(uri ? uri : "");
}

// The most the page's text may take of the screen's height, so that the
// buttons stay on the screen however much text there is.
int text_height_limit(GtkWindow* parent) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(parent));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(parent));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return std::max(120, area.height > 0 ? area.height / 2 : 360);
}

// Moves the dialog's text into a box that scrolls once the text is taller
// than `max_height`, and lets long words break anywhere, so that the dialog
// fits the screen.
void scroll_text(GtkMessageDialog* dialog, int max_height) {
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkWidget* label = children ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    if (!label || !GTK_IS_LABEL(label)) return;
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), max_height);
    // A scroll bar that shows only under the pointer would hide that there is more.
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
    // Tab moves between the answers and the box as before; the wheel scrolls.
    gtk_widget_set_can_focus(scrolled, FALSE);
    {
        // Held while it moves, as the removal drops the area's reference.
        const GRef<GtkWidget> moving(label);
        gtk_container_remove(GTK_CONTAINER(area), label);
        gtk_container_add(GTK_CONTAINER(scrolled), label);
    }
    gtk_box_pack_start(GTK_BOX(area), scrolled, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(area), scrolled, 0);
    gtk_widget_show(scrolled);
}

// A dialog of a hidden window waits for the window to be shown.
void present_dialog(Window::Record& record, GtkWidget* dialog) {
    if (gtk_widget_get_visible(GTK_WIDGET(record.window))) gtk_widget_show(dialog);
}

void on_window_hidden(GtkWidget*, gpointer data) {
    auto record = record_from(data);
    if (!record) return;
    for (GtkWidget* dialog : record->page_dialogs.open) gtk_widget_hide(dialog);
}

void on_window_shown(GtkWidget*, gpointer data) {
    auto record = record_from(data);
    if (!record) return;
    for (GtkWidget* dialog : record->page_dialogs.open) gtk_widget_show(dialog);
}

void on_page_committed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto record = record_from(data);
    if (!record) return;
    record->page_dialogs.run.reset();
    record->page_dialogs.stopped = false;
}

// The window's own dialog for the page's text, with the buttons its kind
// answers by.
GtkWidget* new_page_dialog(const Window::Record& record, WebKitScriptDialog* request) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    const char* message = webkit_script_dialog_get_message(request);
    // A page asking before it is left may give no text of its own.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && (!message || !*message)) message = "Leave this page?";
    const std::string shown = page_dialog_text(message ? message : "");
    // The page's text goes in as a "%s" argument: never read as markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(record.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                               question ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", shown.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), record.page_dialogs.options.title.c_str());
    // In a group of its own, the dialog's modal grab holds no other window.
    gtk_window_group_add_window(GRef<GtkWindowGroup>::adopt(gtk_window_group_new()).get(), GTK_WINDOW(dialog));
    scroll_text(GTK_MESSAGE_DIALOG(dialog), text_height_limit(record.window));
    return dialog;
}

// The default answer, a prompt's entry and the box that stops the page's
// further dialogs; the widget to focus.
GtkWidget* add_answer_widgets(const Window::Record& record, PendingDialog& pending, GtkWidget* dialog,
                              const std::string& stop_label) {
    const gint default_response = cancel_by_default(record, pending.type) ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK;
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
    GtkWidget* focused = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    if (pending.type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        GtkWidget* entry = gtk_entry_new();
        const char* initial = webkit_script_dialog_prompt_get_default_text(pending.request.get());
        gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(GTK_CONTAINER(area), entry);
        gtk_widget_show(entry);
        pending.entry = GTK_ENTRY(entry);
        focused = entry;
    }
    if (!stop_label.empty()) {
        GtkWidget* stop = gtk_check_button_new_with_label(stop_label.c_str());
        gtk_container_add(GTK_CONTAINER(area), stop);
        gtk_widget_show(stop);
        pending.stop = GTK_TOGGLE_BUTTON(stop);
    }
    return focused;
}

}  // namespace

void watch_page_dialogs(const RecordPtr& record) {
    PLATFORM_EXPECT_MAIN_THREAD();
    connect_signal(record->window, "hide", on_window_hidden, record);
    connect_signal(record->window, "show", on_window_shown, record, G_CONNECT_AFTER);
    connect_signal(record->webview, "load-changed", on_page_committed, record);
}

void refuse_page_dialogs(Window::Record& record) {
    PLATFORM_EXPECT_MAIN_THREAD();
    record.page_dialogs.refused = true;
    // Each destroy answers its page and leaves the list.
    const std::vector<GtkWidget*> open = record.page_dialogs.open;
    for (GtkWidget* dialog : open) gtk_widget_destroy(dialog);
}

bool show_script_dialog(const RecordPtr& record, WebKitScriptDialog* request) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (!record->window || record->page_dialogs.options.title.empty()) return false;
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    auto& state = record->page_dialogs;
    // A page asking before it is left is no dialog of the page's own making
    // and never stopped with them: refused, it would keep the user there.
    const bool own = type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    if (state.refused || (own && state.stopped)) {
        answer(request, type, false, {});
        return true;
    }
    const bool offer_stop = own && state.run.dialog_shown(g_get_monotonic_time());
    const std::string stop_label =
        offer_stop && state.options.stop_dialogs_label ? state.options.stop_dialogs_label() : "";

    GtkWidget* dialog = new_page_dialog(*record, request);
    auto* pending = new PendingDialog{
        ScriptDialogPtr(webkit_script_dialog_ref(request)), type, record, nullptr, nullptr, false, {}};
    GtkWidget* focused = add_answer_widgets(*record, *pending, dialog, stop_label);
    // Enter answers what the focused button says, so the default holds the focus.
    if (focused) gtk_widget_grab_focus(focused);
    g_signal_connect(dialog, "response", G_CALLBACK(on_page_dialog_response), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_page_dialog_destroyed), pending);
    state.open.push_back(dialog);
    sync_view_input(*record);
    present_dialog(*record, dialog);
    return true;
}

}  // namespace platform::shell
