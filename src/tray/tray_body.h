#pragma once
// The tray panel body: the status area that the tray page shows
// and that the refresh command sends again every 2 seconds, rendered from the
// result of load_tray_status and a locale as one HTML fragment, filled from
// the fragments of pages/tray_panel/ (tray_fragments.h). Pieces are joined
// with nothing between them; every text that comes from the snapshot,
// from an error or from a composed count is HTML-escaped; fixed localized
// texts are inserted as they are. Rendering is pure and never fails.
//
// The element ids (`connections`, `proxies`) and link targets are part of the
// contract with the page script, which patches the shown document by them.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "src/settings/runtime_config.h"
#include "src/tray/tray_status.h"

namespace lumovane {

// A snapshot gives the available form; an error gives the unavailable card
// with the error's text.
std::string render_tray_body(const TrayStatus& status, Locale locale);

// The available form: the file descriptor warning (when reported), the
// connections card, the proxies card (when any proxy is counted) and the
// action section.
std::string render_tray_body(const TrayStatusSnapshot& snapshot, Locale locale);

// The unavailable form: the card headed "Tray status is unavailable" (row 5
// of the shared message table) with the message, when not empty, below it,
// then the action section of the three open-… actions.
std::string render_unavailable_tray_body(std::string_view message, Locale locale);

// The summary card of the unavailable form alone (no detail paragraph for an
// empty message): the tray page's refresh-failure block.
std::string render_unavailable_summary_card(std::string_view message, Locale locale);

// One action section: a row per id with its title from tray_action_title.
std::string render_action_section(std::span<const std::string_view> action_ids, Locale locale);
std::string render_action_section(std::initializer_list<std::string_view> action_ids, Locale locale);

// One action row: the id's icon (the three open-… ids have one; any other id
// an empty drawing) and the escaped title.
std::string render_action_row(std::string_view action_id, std::string_view title);

// One overflow row with the escaped text.
std::string render_overflow_row(std::string_view action_id, std::string_view text);

}  // namespace lumovane
