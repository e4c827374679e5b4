#pragma once
// When an opened tray panel is shown: once its page has fitted the window to
// its content, so that the panel is painted at its own height from its
// first frame and never grows while the user looks at it. A page that does
// not fit it in time gets the panel shown anyway. Main thread (checked at
// the entry of each).

#include "platform/shell/app.h"

namespace lumovane {

// The click handler has loaded the page in the hidden, placed panel: it is
// shown and focused by the page's fit, or after a bounded wait.
void show_tray_panel_when_fitted(const platform::shell::AppHandle& app);

// The fit is done: shows and focuses the panel when an opening waits for
// it. A failure goes to standard error as the opening's.
void show_waiting_tray_panel(const platform::shell::AppHandle& app, const platform::shell::Window& panel);

// A hide wins over an opening that still waits.
void drop_waiting_tray_panel(const platform::shell::AppHandle& app);

}  // namespace lumovane
