#pragma once
// Size and position of `main`, kept in ".window-state.json" of the
// application configuration directory and restored when the window is built.

#include <optional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/services/window_state.h"
#include "platform/shell/app.h"

namespace lumovane {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

bool is_main_window_label(std::string_view label);

platform::Result<platform::services::WindowStateStore> build_window_state_plugin();

// Size and position of `main`, restored when it is built.
class WindowStateService : public platform::shell::Service {
public:
    std::string_view name() const override { return "window-state"; }
    platform::Result<platform::shell::ServiceInit> init(const platform::shell::AppHandle& app) override;
    void on_window_created(const platform::shell::Window& window) override;
    // Writes the size and position of every tracked window that exists.
    platform::Status save_all(const platform::shell::AppHandle& app) const;

private:
    std::optional<platform::services::WindowStateStore> store_;
};

// Writes the saved size and position of `main`.
platform::Status save_main_window_state(const platform::shell::AppHandle& app);

}  // namespace lumovane
