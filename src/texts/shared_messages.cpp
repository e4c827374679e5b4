/*
 * Serves short messages from a table that is parsed out of the compiled-in JSON on the first call
 * and kept until the process ends. A row becomes a text key by its position in kKeys, and the tray
 * titles take the same path.
 */
#include "src/texts/shared_messages.h"

#include <array>

#include "pages/page_assets.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

// The table's key of each SharedMessage row, in the order of the rows.
constexpr std::array<std::string_view, kSharedMessageRows> kKeys = {
    "updatesLocalRuntimeOnly", "updaterUnavailable", "trayOpenConnections", "trayOpenProxy",
    "trayOpenMonitor",         "trayStatusUnavailable", "trayDayUnit",
};

const TextTable& messages() {
    static const TextTable table = TextTable::parse_builtin(page_assets::shared_messages_texts_json, kKeys);
    return table;
}

}  // namespace

std::string_view shared_message(SharedMessage row, Locale locale) {
    // The row indexes kKeys unchecked, so it must be one of the enumerators. The returned view
    // points into the static table.
    return messages().text(locale, kKeys[static_cast<std::size_t>(row)]);
}

std::string_view tray_action_title(std::string_view action_id, Locale locale) {
    if (action_id == "tray.action.open-connections") return shared_message(SharedMessage::TrayOpenConnections, locale);
    if (action_id == "tray.action.open-proxy") return shared_message(SharedMessage::TrayOpenProxy, locale);
    if (action_id == "tray.action.open-monitor") return shared_message(SharedMessage::TrayOpenMonitor, locale);
    return {};
}

}  // namespace lumovane
