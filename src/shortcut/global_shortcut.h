#pragma once
// The global shortcut that shows or hides the main window: its shared state,
// binding rules and the desktop service that registers it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/serial_queue.h"
#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "platform/hotkey/global_hotkeys.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

struct GlobalShortcutStatus {
    std::optional<DesktopGlobalShortcutBinding> binding;
    std::optional<std::string> startup_error;
};

struct DesktopGlobalShortcutState {
    // Not a guarded value: it serializes a whole replace or clear (grab on
    // the X thread, then the status) and is taken before `status`.
    std::mutex operation_lock;
    platform::Guarded<GlobalShortcutStatus> status;
    // The main window's toggles, one press at a time in the order pressed.
    platform::async::SerialQueue toggles;
};

// A binding as the shortcut service knows it.
struct ResolvedShortcut {
    DesktopGlobalShortcutBinding binding;  // normalized: code is a W3C UI Events code value
    std::string accelerator;               // e.g. "shift+control+KeyK"
    uint32_t id = 0;                       // stable per combination
};

// Parses an accelerator text: modifiers joined by "+" and one key, either a
// W3C code value ("KeyA", "Backquote", "F5") or a plain key name ("a", "5").
std::optional<ResolvedShortcut> parse_accelerator(std::string_view text);

// Nothing when no Super, Control or Alt modifier is set, when the text does
// not parse, or when the key is Enter, Space or an arrow key.
std::optional<ResolvedShortcut> resolve_shortcut_binding(const DesktopGlobalShortcutBinding& binding);

// The handler's part that needs no window: a press of the held combination
// queues `toggle` behind every toggle still to run or running, so that two
// quick presses neither overlap nor swap (the second one's focus test sees
// what the first did). Releases and other combinations are ignored. True
// when `toggle` was queued.
bool queue_global_shortcut_toggle(DesktopGlobalShortcutState& state, uint32_t id, bool pressed,
                                  platform::async::UniqueFunction toggle);

// Whether a binding is registered now; takes the status lock for the read.
bool global_shortcut_registered(const platform::shell::AppHandle& app);

// Why a replace or clear is refused, or the saved binding could not be
// restored. The error's text is the code alone ("invalid_shortcut",
// "shortcut_conflict", "shortcut_persistence_failed",
// "shortcut_unregister_failed"): the page words the error itself, so the
// service's and the settings' own texts are dropped.
enum class ShortcutError { InvalidShortcut, Conflict, PersistenceFailed, UnregisterFailed };
std::string_view shortcut_error_code(ShortcutError error);
platform::Error shortcut_error(ShortcutError error);

GlobalShortcutStatus global_shortcut_status(DesktopGlobalShortcutState& state);
// {"binding": {code, superKey, control, alt, shift} | null, "registered", "startupError"}
platform::json::Value global_shortcut_status_json(const GlobalShortcutStatus& status);

// Sets `global_shortcut` in the settings file (none: null), keeping every
// other member as read.
platform::Status save_global_shortcut_setting(const std::optional<DesktopGlobalShortcutBinding>& binding);
platform::Status save_global_shortcut_setting(const std::filesystem::path& dir,
                                              const std::optional<DesktopGlobalShortcutBinding>& binding);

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

// The desktop's global-shortcut service with one handler, which shows or
// hides the main window. The shortcuts are grabbed on the X display (the
// shell runs on X11, or XWayland in a Wayland session).
//
// The handler runs on the service's own X thread, not the main thread, and
// must not wait for the main thread (which may itself be waiting in
// register_shortcut): window work is to be posted to the main thread. It is
// called with the shortcut's `id` and whether the keys went down or up.
class GlobalShortcutService : public platform::shell::Service {
public:
    using Handler = std::function<void(uint32_t id, bool pressed)>;

    std::string_view name() const override { return "global-shortcut"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
    // Both block until the X thread has answered; register fails when the
    // desktop refuses (another program holds the combination, no display).
    platform::Status register_shortcut(const ResolvedShortcut& shortcut);
    platform::Status unregister_shortcut(const ResolvedShortcut& shortcut);
    void set_handler(Handler handler);

private:
    platform::hotkey::GlobalHotkeys hotkeys_;
};

std::unique_ptr<GlobalShortcutService> build_global_shortcut_plugin();

// Registrations through `service` (none: every registration fails) and the
// settings file in `dir` (none: the application data directory).
GlobalShortcutOperations global_shortcut_operations(GlobalShortcutService* service,
                                                    std::optional<std::filesystem::path> dir = std::nullopt);
// The app's shortcut service and the settings file in the data directory.
GlobalShortcutOperations global_shortcut_operations(const platform::shell::AppHandle& app);

}  // namespace lumovane
