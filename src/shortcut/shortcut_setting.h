#pragma once
// The global shortcut as saved in the settings file.

#include <filesystem>
#include <optional>

#include "platform/core/result.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// Sets `global_shortcut` in the settings file (none: null), keeping every
// other member as read.
platform::Status save_global_shortcut_setting(const std::optional<DesktopGlobalShortcutBinding>& binding);
platform::Status save_global_shortcut_setting(const std::filesystem::path& dir,
                                              const std::optional<DesktopGlobalShortcutBinding>& binding);

}  // namespace lumovane
