#pragma once
// Hands ordinary web addresses to the user's default browser through
// `xdg-open` (found on the search path, run with the URL as its one
// argument, never through a shell).

#include <functional>

#include "platform/core/result.h"
#include "platform/url/url.h"

namespace platform::services {

// http or https, with a host, without user name or password.
bool is_openable_external_url(const platform::url::Url& url);

// Runs `xdg-open` and blocks the calling thread until it exits, which may
// be as long as the browser runs: never for the main thread.
platform::Status open_external_url(const platform::url::Url& url);

// How an operation that runs on reports its outcome, once.
using OpenerDone = std::function<void(platform::Status)>;

// The same without blocking: `done` runs once with the same result, from the
// calling thread's thread-default main context (the global default one when
// none was pushed), which must be running for the exit to be seen. A
// refused URL or a failed start calls `done` before this returns.
void open_external_url_async(const platform::url::Url& url, OpenerDone done);

}  // namespace platform::services
