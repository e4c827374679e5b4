#pragma once
// Reaching the shell's shared pieces from an application handle: the shared
// states by type and the access policy of the application context.

#include <memory>

#include "context/access_policy.h"
#include "context/app_context.h"
#include "platform/shell/app.h"
#include "src/state/app_state.h"

namespace lumovane {

// Set once by main before the application is built; lives for the process.
void install_app_context(std::shared_ptr<const AppContext> context);
const AppContext& app_context();
AccessPolicy& access_policy();

inline AppState& app_state(const platform::shell::AppHandle& app) { return app.state<AppState>(); }

}  // namespace lumovane
