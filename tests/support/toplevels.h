#pragma once
// Finds the toolkit's own windows (dialogs) from a display test.

#include <gtk/gtk.h>

namespace test_support {

// The last listed visible toplevel of that type; null when there is none.
inline GtkWidget* visible_toplevel(GType type) {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = toplevels; l; l = l->next)
        if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    return found;
}

}  // namespace test_support
