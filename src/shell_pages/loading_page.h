#pragma once
// The start-up loading page: a skeleton of the workspace with a spinner that
// the main window shows while the local runtime starts. Static, no script.

#include <string_view>

#include "context/shell_constants.h"
#include "platform/core/http_response.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// The answer of the lumovane-startup scheme. Only the webview labelled "main"
// is served (any other gets 404 "Not found"); every request from it gets the
// loading page, whatever its path, query or method. `locale` is the
// settings' locale; the caller passes English when the settings cannot be
// read.
platform::HttpResponse serve_startup_protocol(std::string_view webview_label, Locale locale);

}  // namespace lumovane
