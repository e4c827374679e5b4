#pragma once
// Internal: the application's schemes handed to the web engine (scheme.cpp).
// Not for use outside platform/shell.

#include "platform/shell/app.h"
#include "platform/shell/scheme.h"

namespace platform::shell {

// The asynchronous form of a handler that answers before it returns.
AsyncSchemeHandler answer_at_once(SchemeHandler handler);
// Main thread (it checks it: PLATFORM_EXPECT_MAIN_THREAD): registers every
// scheme the builder was given, as secure and CORS-enabled.
void register_schemes(AppCore& core);

}  // namespace platform::shell
