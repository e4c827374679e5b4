#pragma once
// Custom URI schemes served by the application, answered on the main thread.
// Every registered scheme is registered with the web engine as secure and
// CORS-enabled, so its pages are secure contexts that run scripts and can
// call the command bridge.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/http_response.h"

namespace platform::shell {

class AppHandle;

struct SchemeRequest {
    std::string webview_label{};  // label of the window whose webview asked
    std::string uri{};            // the full request URI
    std::string method{};         // "GET" unless the page used another method
    std::vector<std::pair<std::string, std::string>> headers{};
};

// Returns the whole response; the shell hands it to the web engine before
// returning to the loop. A "Content-Type" header sets the MIME type.
using SchemeHandler = std::function<HttpResponse(AppHandle app, const SchemeRequest& request)>;

}  // namespace platform::shell
