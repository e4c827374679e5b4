#pragma once
// Internal: the page's dialogs, shown as the window's own (script_dialog.cpp).
// Not for use outside platform/shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "platform/shell/app.h"
#include "platform/shell/page_dialog_rules.h"

namespace platform::shell {

// A window's page dialogs. Main thread only.
struct PageDialogs {
    ScriptDialogOptions options;
    std::vector<GtkWidget*> open;  // shown, or waiting for the window to be shown
    PageDialogRun run;             // the document's dialogs in a row
    bool stopped = false;          // the user stopped the document's further dialogs
    bool refused = false;          // every further one is refused: the window is going
    bool view_had_focus = false;   // the page's view held the window's focus before them
};

// Main thread (each checks it: PLATFORM_EXPECT_MAIN_THREAD).
// Shows the page's dialog as the window's own (ScriptDialogOptions) and
// answers it when the user does; false when the window leaves it to the engine.
bool show_script_dialog(const std::shared_ptr<Window::Record>& record, WebKitScriptDialog* request);
// Keeps the window's page dialogs with it: hidden and shown with the window,
// and a new document's dialogs counted afresh.
void watch_page_dialogs(const std::shared_ptr<Window::Record>& record);
// Answers the open page dialogs as refused, and every later one at once.
void refuse_page_dialogs(Window::Record& record);

}  // namespace platform::shell
