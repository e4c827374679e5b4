#pragma once
// Replacing and clearing the held global shortcut: registered with the
// desktop, saved in the settings and held in the shared state together, or
// not at all.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "src/settings/runtime_config.h"
#include "src/shortcut/accelerator.h"
#include "src/shortcut/shortcut_service.h"
#include "src/shortcut/shortcut_state.h"

namespace lumovane {

// Why a replace or clear is refused, or the saved binding could not be
// restored. The error's text is the code alone ("invalid_shortcut",
// "shortcut_conflict", "shortcut_persistence_failed",
// "shortcut_unregister_failed"): the page words the error itself, so the
// service's and the settings' own texts are dropped.
enum class ShortcutError { InvalidShortcut, Conflict, PersistenceFailed, UnregisterFailed };
std::string_view shortcut_error_code(ShortcutError error);
platform::Error shortcut_error(ShortcutError error);

// What a replace or a clear asks of the desktop and of the settings file.
struct GlobalShortcutOperations {
    std::function<platform::Status(const ResolvedShortcut&)> register_shortcut;
    std::function<platform::Status(const ResolvedShortcut&)> unregister_shortcut;
    std::function<platform::Status(const std::optional<DesktopGlobalShortcutBinding>&)> save_setting;
};

// Binds `binding` in place of the held one: registered first, then saved,
// then the old one released. A failed step undoes the earlier ones (their
// own failures are ignored) and answers its code; the held binding stays.
// The binding already held, in any spelling, answers the status untouched.
platform::Result<GlobalShortcutStatus> replace_global_shortcut(DesktopGlobalShortcutState& state,
                                                               const GlobalShortcutOperations& operations,
                                                               const DesktopGlobalShortcutBinding& binding);
// Releases and forgets the held binding; with none held it only resets the
// start-up error and writes nothing.
platform::Result<GlobalShortcutStatus> clear_global_shortcut(DesktopGlobalShortcutState& state,
                                                             const GlobalShortcutOperations& operations);

// Registrations through `service` (none: every registration fails) and the
// settings file in `dir` (none: the application data directory).
GlobalShortcutOperations global_shortcut_operations(GlobalShortcutService* service,
                                                    std::optional<std::filesystem::path> dir = std::nullopt);
// The app's shortcut service and the settings file in the data directory.
GlobalShortcutOperations global_shortcut_operations(const platform::shell::AppHandle& app);

}  // namespace lumovane
