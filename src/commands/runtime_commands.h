#pragma once
// The runtime-profile and shell-preference commands that need only the
// settings file, and the app-icon tier rule with its two built-in icons.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/json/json_value.h"

namespace lumovane {

// desktop_runtime_profile: the stored profile and remote server.
platform::Result<platform::json::Value> runtime_profile_command();
// desktop_runtime_use_local: stores the local profile; starts and navigates nothing.
platform::Result<platform::json::Value> runtime_use_local_command();
// desktop_runtime_save_remote: validates and stores the server, selects the
// remote profile; probes and navigates nothing.
platform::Result<platform::json::Value> runtime_save_remote_command(std::string_view base_url,
                                                                    const std::optional<std::string>& name);
// desktop_shell_preferences: the tray setting as the active profile allows it.
platform::Result<platform::json::Value> shell_preferences_command();

enum class AppIconTier { Standard, Pro };
// "pro" in any ASCII case, with white space around it, is the pro tier;
// every other text, the empty one included, the standard tier.
AppIconTier app_icon_tier(std::string_view tier);
std::string_view app_icon_tier_name(AppIconTier tier);  // "standard", "pro"
// The tier's window icon: a 512 x 512 RGBA PNG in static storage.
std::span<const uint8_t> app_icon_png(AppIconTier tier);

}  // namespace lumovane
