#pragma once
// The start-up loading page: a skeleton of the workspace with a spinner that
// the main window shows while the local runtime starts. Static, no script.

#include <string_view>

#include "context/shell_constants.h"
#include "platform/core/http_response.h"

namespace lumovane {


// The answer of the lumovane-startup scheme. Only the webview labelled "main"
// is served (any other gets 404 "Not found"); every request from it gets the
// loading page, whatever its path, query or method. `locale_index` is the
// settings' locale in the fixed page order (0..8); the caller passes 0
// (English) when the settings cannot be read, and an index out of range is
// treated as English.
platform::HttpResponse serve_startup_protocol(std::string_view webview_label, int locale_index);

}  // namespace lumovane
