#pragma once
// libX11, loaded at run time so the program starts (and can report a missing
// global shortcut backend) on systems without it. The headers give only
// types and constants.

#include <X11/Xlib.h>
#include <X11/Xproto.h>

// Xlib defines Status as a macro, which would clobber platform::Status.
#undef Status

#include "platform/core/result.h"

namespace platform::hotkey {

using XErrorHook = int (*)(Display*, xError*, XExtCodes*, int*);

struct XlibLibrary {
    Display* (*open_display)(const char* name);
    int (*close_display)(Display* display);
    int (*connection_number)(Display* display);
    Window (*default_root_window)(Display* display);
    KeyCode (*keysym_to_keycode)(Display* display, KeySym keysym);
    int (*grab_key)(Display* display, int keycode, unsigned int modifiers, Window window, Bool owner_events,
                    int pointer_mode, int keyboard_mode);
    int (*ungrab_key)(Display* display, int keycode, unsigned int modifiers, Window window);
    int (*sync)(Display* display, Bool discard);
    int (*pending)(Display* display);
    int (*events_queued)(Display* display, int mode);
    int (*next_event)(Display* display, XEvent* event);
    int (*peek_event)(Display* display, XEvent* event);
    XModifierKeymap* (*get_modifier_mapping)(Display* display);
    int (*free_modifiermap)(XModifierKeymap* map);
    int (*refresh_keyboard_mapping)(XMappingEvent* event);
    int (*get_error_text)(Display* display, int code, char* buffer, int length);
    XExtCodes* (*add_extension)(Display* display);
    XErrorHook (*set_extension_error)(Display* display, int extension, XErrorHook hook);
    // Optional (XKB): stops the server from sending a release before each
    // repeated press, so a held key is seen as one press.
    int (*set_detectable_auto_repeat)(Display* display, int detectable, int* supported) = nullptr;
};

// Loads "libX11.so.6" once per process and keeps it loaded: the toolkit in
// the same process shares the library and its global state.
Result<const XlibLibrary*> load_xlib();

}  // namespace platform::hotkey
