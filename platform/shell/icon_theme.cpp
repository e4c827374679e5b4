#include "platform/shell/icon_theme.h"

#include <gtk/gtk.h>

namespace platform::shell {

bool icon_theme_has_icon(const std::string& name) {
    // The default theme belongs to the default screen, which exists only
    // once the toolkit has opened its display.
    if (gdk_screen_get_default() == nullptr) return false;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return theme != nullptr && gtk_icon_theme_has_icon(theme, name.c_str());
}

}  // namespace platform::shell
