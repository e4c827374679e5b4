#pragma once
// Custom URI schemes served by the application. Handlers run on the main
// thread; a handler answers at once or, in the asynchronous form, later from
// any thread, so that a slow answer never holds the main loop. Every
// registered scheme is registered with the web engine as secure and
// CORS-enabled, so its pages are secure contexts that run scripts and can
// call the command bridge.

#include <functional>
#include <memory>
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

// Completes one scheme request, once, from any thread; the web engine gets
// the response on the main thread. Copies share the request; when the last
// copy goes away unanswered the page receives 500 "Internal error", so a
// request can never hang.
class SchemeReply {
public:
    struct State;
    explicit SchemeReply(std::shared_ptr<State> state);

    // Later calls after the first are ignored.
    void send(HttpResponse response) const;
    // Whether send() has been called.
    bool answered() const;

private:
    std::shared_ptr<State> state_{};
};

// The asynchronous form: runs on the main thread and answers through the
// reply, now or later.
using AsyncSchemeHandler = std::function<void(AppHandle app, const SchemeRequest& request, SchemeReply reply)>;

}  // namespace platform::shell
