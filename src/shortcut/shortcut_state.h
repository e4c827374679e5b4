#pragma once
// The global shortcut's shared state: the held binding, the start-up error
// and the queue of the main window's toggles.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/async/serial_queue.h"
#include "platform/core/guarded.h"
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

// The handler's part that needs no window: a press of the held combination
// queues `toggle` behind every toggle still to run or running, so that two
// quick presses neither overlap nor swap (the second one's focus test sees
// what the first did). Releases and other combinations are ignored. True
// when `toggle` was queued.
bool queue_global_shortcut_toggle(DesktopGlobalShortcutState& state, uint32_t id, bool pressed,
                                  platform::async::UniqueFunction toggle);

// Whether a binding is registered now; takes the status lock for the read.
bool global_shortcut_registered(const platform::shell::AppHandle& app);

GlobalShortcutStatus global_shortcut_status(DesktopGlobalShortcutState& state);

}  // namespace lumovane
