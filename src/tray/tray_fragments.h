#pragma once
// The tray page's HTML fragments, kept as templates in pages/tray_panel/ and
// parsed once on first use, so that a body of many rows is only filled. The
// values are listed beside each fragment; their ids and classes are part of
// the contract with the page script (see tray_body.h).

#include "src/shell_pages/page_template.h"

namespace lumovane {

// WarningCard stays last: the count of fragments is taken from it.
enum class TrayFragment {
    ActionRow,      // {0} action id, {1} icon drawing, {2} title
    ActionSection,  // {0} action rows
    Card,           // {0} element id, {1} header action id, {2} title, {3} meta, {4} content
    ConnectionRow,  // {0} row class, {1} action id, {2} tooltip, {3} spoken name, {4} title, {5} detail, {6} meta
    EmptyNote,      // {0} note
    EntryList,      // {0} rows
    OnlineMeta,     // {0} status label, {1} online-seconds attribute or nothing, {2} online time
    OnlineSeconds,  // {0} seconds
    OverflowRow,    // {0} action id, {1} text
    PrimaryAction,  // {0} action id, {1} label, {2} title
    ProxyRow,       // {0} action id, {1} tooltip, {2} spoken name, {3} title, {4} route, {5} status label,
                    // {6} spoken count, {7} short count
    QuitAction,     // {0} action id, {1} label, {2} title
    StatusMeta,     // {0} status label
    SummaryCard,    // {0} title, {1} detail
    WarningCard,    // {0} action id, {1} label, {2} count
};

const PageTemplate& tray_fragment(TrayFragment fragment);

}  // namespace lumovane
