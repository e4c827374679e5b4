#pragma once
// The XEmbed backend: a GtkStatusIcon, which docks whenever a tray manager
// runs on the display. Main thread only.

namespace platform::shell::status_icon {

struct IconRecord;

void build_xembed(IconRecord& record);
void release_xembed(IconRecord& record);
bool xembed_embedded(const IconRecord& record);
// Gives the XEmbed icon, when there is one, the record's tooltip.
void retell_xembed_tooltip(IconRecord& record);

}  // namespace platform::shell::status_icon
