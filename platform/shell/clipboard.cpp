#include "platform/shell/clipboard.h"

#include <gtk/gtk.h>

#include <string>

#include "platform/async/main_thread.h"

namespace platform::shell {

Status write_clipboard_text(std::string_view text) {
    std::string copy(text);
    return async::MainThread::invoke([copy = std::move(copy)]() -> Status {
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return make_error("clipboard is not available: no display");
        GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, copy.data(), static_cast<gint>(copy.size()));
        // All targets may be stored; gtk_main() stores them in a running
        // clipboard manager as it returns.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    });
}

}  // namespace platform::shell
