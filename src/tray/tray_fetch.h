#pragma once
// The tray status as the local runtime reports it: one loopback GET of
// /__desktop/tray-status with the start-up token, made anew for every call.
// Blocking, bounded by the 900 ms overall limit.

#include <chrono>

#include "platform/core/result.h"
#include "platform/shell/app.h"
#include "src/settings/runtime_config.h"
#include "src/state/app_state.h"
#include "src/tray/tray_status.h"

namespace lumovane {

inline constexpr std::chrono::milliseconds kTrayStatusTimeout{900};
inline constexpr std::string_view kTrayStatusPath = "/__desktop/tray-status";
inline constexpr std::string_view kDesktopTokenHeader = "X-Lumovane-Desktop-Token";

// The exchange itself; the error text is what the panel shows.
platform::Result<TrayStatusSnapshot> fetch_local_tray_status(AppState& state);

// The settings decide first: the remote profile gets its message without a
// request; settings that cannot be read count as the local profile. A local
// runtime that stopped by itself after it was ready gets a note in the
// settings' language (English when they cannot be read) until one starts.
TrayStatus load_tray_status(AppState& state, const platform::Result<DesktopRuntimeConfig>& settings);
TrayStatus load_tray_status(const platform::shell::AppHandle& app);

}  // namespace lumovane
