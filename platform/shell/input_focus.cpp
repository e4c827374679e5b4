#include "platform/shell/input_focus.h"

#include <dlfcn.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macro would clobber the project's Status type.
#undef Status
#endif

namespace platform::shell {

#ifdef GDK_WINDOWING_X11
namespace {

// The three Xlib calls needed, from the libX11 the toolkit's X11 backend
// has already loaded (the project does not link libX11).
struct FocusCalls {
    int (*get_input_focus)(Display*, ::Window*, int*) = nullptr;
    int (*query_tree)(Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned int*) = nullptr;
    int (*free)(void*) = nullptr;
};

const FocusCalls* focus_calls() {
    static const FocusCalls calls = [] {
        FocusCalls found;
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (!library) return found;
        found.get_input_focus = reinterpret_cast<decltype(found.get_input_focus)>(dlsym(library, "XGetInputFocus"));
        found.query_tree = reinterpret_cast<decltype(found.query_tree)>(dlsym(library, "XQueryTree"));
        found.free = reinterpret_cast<decltype(found.free)>(dlsym(library, "XFree"));
        return found;
    }();
    if (!calls.get_input_focus || !calls.query_tree || !calls.free) return nullptr;
    return &calls;
}

// Whether the X input focus is `target` or a window inside it (a toolkit or
// window manager may put the focus on a child of the toplevel).
bool focus_within(const FocusCalls& x, Display* display, ::Window target) {
    ::Window focus = None;
    int revert_to = 0;
    x.get_input_focus(display, &focus, &revert_to);
    if (focus == PointerRoot) return false;
    for (::Window at = focus; at != None;) {
        if (at == target) return true;
        ::Window root = None;
        ::Window parent = None;
        ::Window* children = nullptr;
        unsigned int count = 0;
        if (!x.query_tree(display, at, &root, &parent, &children, &count)) return false;
        if (children) x.free(children);
        if (at == root) return false;
        at = parent;
    }
    return false;
}

}  // namespace
#endif

Result<bool> window_has_input_focus(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!gtk_widget_get_visible(widget) || !surface) return false;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_window_get_display(surface);
    if (GDK_IS_X11_DISPLAY(display)) {
        const FocusCalls* x = focus_calls();
        if (!x) return make_error("cannot ask the X server for the input focus: libX11 is not loaded");
        // The focus window may be destroyed while the tree is walked.
        gdk_x11_display_error_trap_push(display);
        const bool within = focus_within(*x, gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(surface));
        gdk_x11_display_error_trap_pop_ignored(display);
        return within;
    }
#endif
    return gtk_window_is_active(window) != FALSE;
}

}  // namespace platform::shell
