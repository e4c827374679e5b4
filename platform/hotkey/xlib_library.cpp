/*
 * Binds the libX11 functions the hotkey code calls to a table of function pointers, so the program
 * has no link-time dependency on the library. load opens the library and fills the table through
 * resolve, and load_xlib keeps that one result for the life of the process. A non-empty error
 * string is the sole sign of failure, so the table may be used only while it is empty.
 */
#include "platform/hotkey/xlib_library.h"

#include <dlfcn.h>

#include <string>

namespace platform::hotkey {
namespace {

struct Loaded {
    XlibLibrary library{};
    std::string error;
};

// Fn is deduced from the table field, so the cast follows the field's declared signature; the
// compiler cannot check that signature against the real function.
template <typename Fn>
bool resolve(void* handle, const char* symbol, Fn& out, std::string& error) {
    void* address = dlsym(handle, symbol);
    if (!address) {
        error = std::string("libX11.so.6 has no symbol ") + symbol;
        return false;
    }
    out = reinterpret_cast<Fn>(address);
    return true;
}

Loaded load() {
    Loaded loaded;
    void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which std::string must not be given.
        const char* why = dlerror();
        loaded.error = std::string("cannot load libX11.so.6: ") + (why ? why : "unknown error");
        return loaded;
    }
    XlibLibrary& x = loaded.library;
    std::string& e = loaded.error;
    // The && chain stops at the first missing symbol, so the error names that one and the later
    // pointers stay null.
    bool ok = resolve(handle, "XOpenDisplay", x.open_display, e) &&
              resolve(handle, "XCloseDisplay", x.close_display, e) &&
              resolve(handle, "XConnectionNumber", x.connection_number, e) &&
              resolve(handle, "XDefaultRootWindow", x.default_root_window, e) &&
              resolve(handle, "XKeysymToKeycode", x.keysym_to_keycode, e) &&
              resolve(handle, "XGrabKey", x.grab_key, e) && resolve(handle, "XUngrabKey", x.ungrab_key, e) &&
              resolve(handle, "XSync", x.sync, e) && resolve(handle, "XPending", x.pending, e) &&
              resolve(handle, "XEventsQueued", x.events_queued, e) &&
              resolve(handle, "XNextEvent", x.next_event, e) && resolve(handle, "XPeekEvent", x.peek_event, e) &&
              resolve(handle, "XGetModifierMapping", x.get_modifier_mapping, e) &&
              resolve(handle, "XFreeModifiermap", x.free_modifiermap, e) &&
              resolve(handle, "XRefreshKeyboardMapping", x.refresh_keyboard_mapping, e) &&
              resolve(handle, "XGetErrorText", x.get_error_text, e) &&
              resolve(handle, "XAddExtension", x.add_extension, e) &&
              resolve(handle, "XESetError", x.set_extension_error, e);
    if (ok) {
        e.clear();
        // Looked up outside the chain because it may be absent; the pointer is then null, and
        // callers must test it before use.
        x.set_detectable_auto_repeat =
            reinterpret_cast<decltype(x.set_detectable_auto_repeat)>(dlsym(handle, "XkbSetDetectableAutoRepeat"));
    }
    return loaded;
}

}  // namespace

Result<const XlibLibrary*> load_xlib() {
    // The static is initialised once even when threads race here, and a failed load is remembered
    // rather than retried.
    static const Loaded loaded = load();
    if (!loaded.error.empty()) return make_error(loaded.error);
    return &loaded.library;
}

}  // namespace platform::hotkey
