#pragma once
// Whether a toplevel holds the keyboard focus as the display server sees it.
//
// The toolkit's own focus state is not enough on X11: while a passive key
// grab is active (a global shortcut being pressed) the server reports a
// focus-out to the focused window and the toolkit marks it inactive, though
// the input focus itself never moved. The server's input focus is asked
// instead; other backends use the toolkit's state.

#include <gtk/gtk.h>

#include "platform/core/result.h"

namespace platform::shell {

// Main thread only. A hidden window has no focus.
Result<bool> window_has_input_focus(GtkWindow* window);

}  // namespace platform::shell
