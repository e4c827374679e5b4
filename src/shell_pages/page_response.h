#pragma once
// The scheme responses of the shell's own pages: an HTML page, a plain text
// answer and the 404 for a webview that a scheme does not serve.

#include <string>
#include <string_view>

#include "platform/core/http_response.h"

namespace lumovane {

// Status 200, Content-Type "text/html; charset=utf-8", the body moved in.
platform::HttpResponse html_response(std::string body);

// The given status, Content-Type "text/plain; charset=utf-8", a copy of text.
platform::HttpResponse text_response(int status, std::string_view text);

// The 404 answer for a webview that a scheme does not serve.
platform::HttpResponse not_found_response();

}  // namespace lumovane
