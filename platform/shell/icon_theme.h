#pragma once
// The desktop's icon theme, as the toolkit sees it.

#include <string>

namespace platform::shell {

// Whether the current icon theme (or the hicolor theme it falls back to) has
// an icon by that name. Main thread only; false without a display.
bool icon_theme_has_icon(const std::string& name);

}  // namespace platform::shell
