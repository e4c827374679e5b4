#pragma once
// Reaching the shell's shared pieces from an application handle: the shared
// states by type, and the application context with its access policy.

#include <memory>

#include "context/access_policy.h"
#include "context/app_context.h"
#include "platform/shell/app.h"
#include "src/state/app_state.h"

namespace lumovane {

// Registered by main before the application is built.
inline const AppContext& app_context(const platform::shell::AppHandle& app) { return app.state<AppContext>(); }
inline AccessPolicy& access_policy(const platform::shell::AppHandle& app) { return *app_context(app).access_policy; }

inline AppState& app_state(const platform::shell::AppHandle& app) { return app.state<AppState>(); }

}  // namespace lumovane
