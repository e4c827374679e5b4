#pragma once
// Short messages that several modules show: the updater's two reasons for
// being unavailable and the tray panel's action titles, card heading and day
// unit. Read from pages/shared_messages/texts.json.

#include <cstddef>
#include <string_view>

#include "src/settings/runtime_config.h"

namespace lumovane {

enum class SharedMessage : std::size_t {
    UpdatesLocalRuntimeOnly = 0,
    UpdaterUnavailable = 1,
    TrayOpenConnections = 2,
    TrayOpenProxy = 3,
    TrayOpenMonitor = 4,
    TrayStatusUnavailable = 5,
    TrayDayUnit = 6,
};
inline constexpr std::size_t kSharedMessageRows = 7;

// The message of a row in a locale; never empty.
std::string_view shared_message(SharedMessage row, Locale locale);

// The title of a titled tray action row, or the empty text for any other id.
std::string_view tray_action_title(std::string_view action_id, Locale locale);

}  // namespace lumovane
