#include "src/commands/runtime_commands.h"

#include "assets/assets.h"
#include "platform/core/ascii.h"
#include "platform/core/byte_span.h"
#include "platform/core/utf8.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;

Result<json::Value> runtime_profile_command() {
    auto config = TRY(load_desktop_runtime_config());
    return runtime_profile_state_value(runtime_profile_state(config));
}

Result<json::Value> runtime_use_local_command() {
    return runtime_profile_state_value(TRY(use_local_profile_setting()));
}

Result<json::Value> runtime_save_remote_command(std::string_view base_url, const std::optional<std::string>& name) {
    std::optional<std::string_view> name_view;
    if (name) name_view = *name;
    return runtime_profile_state_value(TRY(save_remote_server_setting(base_url, name_view)));
}

Result<json::Value> shell_preferences_command() {
    auto config = TRY(load_desktop_runtime_config());
    return shell_preferences_value(shell_preferences(config));
}

AppIconTier app_icon_tier(std::string_view tier) {
    auto trimmed = platform::utf8::trim_white_space(tier);
    return platform::ascii::equals_ignoring_case(trimmed, "pro") ? AppIconTier::Pro : AppIconTier::Standard;
}

std::string_view app_icon_tier_name(AppIconTier tier) { return tier == AppIconTier::Pro ? "pro" : "standard"; }

std::span<const uint8_t> app_icon_png(AppIconTier tier) {
    return platform::byte_span(tier == AppIconTier::Pro ? assets::app_icon_pro_png : assets::app_icon_standard_png);
}

}  // namespace lumovane
