#include "src/shortcut/shortcut_setting.h"

namespace lumovane {

platform::Status save_global_shortcut_setting(const std::filesystem::path& dir,
                                              const std::optional<DesktopGlobalShortcutBinding>& binding) {
    TRY(update_desktop_runtime_config(dir,
                                      [&binding](DesktopRuntimeConfig& config) { config.global_shortcut = binding; }));
    return {};
}

platform::Status save_global_shortcut_setting(const std::optional<DesktopGlobalShortcutBinding>& binding) {
    auto dir = TRY(desktop_runtime_data_dir());
    return save_global_shortcut_setting(dir, binding);
}

}  // namespace lumovane
