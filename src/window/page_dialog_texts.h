#pragma once
// The main window's own words on a page's dialogs, in the user's language.

#include <string>

#include "src/settings/runtime_config.h"

namespace lumovane {

// The check box that stops a page's further dialogs.
const std::string& page_dialogs_stop_label(Locale locale);

}  // namespace lumovane
