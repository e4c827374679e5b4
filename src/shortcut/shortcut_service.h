#pragma once
// The desktop service that grabs the global shortcut on the X display.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/core/result.h"
#include "platform/hotkey/global_hotkeys.h"
#include "platform/shell/app.h"
#include "src/shortcut/accelerator.h"

namespace lumovane {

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

}  // namespace lumovane
