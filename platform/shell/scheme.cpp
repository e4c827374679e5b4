/*
 * Serves the application's URI schemes to the web engine and makes sure each request is answered
 * once. Registration gives the engine a raw pointer to an entry that the core owns; on a request
 * the callback copies the request's data, wraps the engine's object in a shared reply and runs the
 * entry's handler on the main thread. The reply may then travel to any thread: its shared state
 * lets the first answer through and brings it back to the main thread, where it becomes the
 * engine's response.
 */
#include <libsoup/soup.h>

#include <atomic>
#include <exception>
#include <string>

#include "platform/async/main_thread.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/app_core.h"
#include "platform/shell/scheme_registration.h"
#include "platform/shell/shell_log.h"

namespace platform::shell {
namespace {

const char* label_of(WebKitWebView* webview) {
    if (!webview) return "";
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(webview), "platform-shell-label"));
    return label ? label : "";
}

// Copies every string out of the engine's object, so the result stays valid without it. A missing
// web view or URI gives an empty string.
SchemeRequest read_request(WebKitURISchemeRequest* request) {
    SchemeRequest out;
    out.webview_label = label_of(webkit_uri_scheme_request_get_web_view(request));
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    out.uri = uri ? uri : "";
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    out.method = method ? method : "GET";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.emplace_back(name, value);
    }
    return out;
}

void finish(WebKitURISchemeRequest* request, const HttpResponse& response) {
    // g_bytes_new copies the body, so the engine can go on reading the stream after the response
    // is destroyed.
    const GBytesPtr bytes(g_bytes_new(response.body.data(), response.body.size()));
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    GRef<WebKitURISchemeResponse> answer = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    const char* phrase = soup_status_get_phrase(static_cast<guint>(response.status));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), phrase);
    if (const std::string* type = response.header("Content-Type"))
        webkit_uri_scheme_response_set_content_type(answer.get(), type->c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appending rather than replacing keeps repeated names, such as two Set-Cookie headers, as
    // separate entries.
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

HttpResponse internal_error() {
    return HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
}

}  // namespace

struct SchemeReply::State {
    State(std::string scheme_name, WebKitURISchemeRequest* raw) : scheme(std::move(scheme_name)), request(raw) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (!answered.load()) log_shell(LogLevel::Error, "handler of scheme " + scheme + " did not answer");
        // Does nothing after an earlier answer. Otherwise the last copy may be dropped on a worker
        // thread, and send() then posts the 500 to the main thread.
        send(internal_error());
    }

    void send(HttpResponse response) {
        // The atomic exchange picks one winner when threads answer at the same time; the losers
        // return without touching request, which the winner may be releasing.
        if (answered.exchange(true)) return;
        if (async::MainThread::is_current()) {
            finish(request.get(), response);
            request.reset();
            return;
        }
        // The engine's objects are touched, and released, on the main thread only.
        WebKitURISchemeRequest* raw = request.leak();
        bool posted = async::MainThread::post([raw, response = std::move(response)] {
            GRef<WebKitURISchemeRequest> owned = GRef<WebKitURISchemeRequest>::adopt(raw);
            finish(owned.get(), response);
        });
        // With the loop gone nobody can be answered; the request is left to
        // the process's end rather than released off the main thread.
        (void)posted;
    }

    std::string scheme;
    GRef<WebKitURISchemeRequest> request;
    std::atomic<bool> answered{false};
};

SchemeReply::SchemeReply(std::shared_ptr<State> state) : state_(std::move(state)) {}

void SchemeReply::send(HttpResponse response) const { state_->send(std::move(response)); }

bool SchemeReply::answered() const { return state_->answered.load(); }

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    SchemeReply reply(std::make_shared<SchemeReply::State>(entry->scheme, request));
    try {
        auto core = entry->core.lock();
        if (!core) throw std::runtime_error("application is gone");
        // The request is a temporary that dies when the handler returns, so a handler that answers
        // later must copy what it needs. The reply is passed by copy, which leaves this one usable
        // in the catch blocks; if the handler answered before it threw, their 500 is ignored.
        entry->handler(core->handle(), read_request(request), reply);
    } catch (const std::exception& e) {
        log_shell(LogLevel::Error, "handler of scheme " + entry->scheme + " failed: " + e.what());
        reply.send(internal_error());
    } catch (...) {
        log_shell(LogLevel::Error, "handler of scheme " + entry->scheme + " failed");
        reply.send(internal_error());
    }
}

}  // namespace

AsyncSchemeHandler answer_at_once(SchemeHandler handler) {
    // An exception from the handler passes through here to on_scheme_request, which logs it and
    // answers 500.
    return [handler = std::move(handler)](AppHandle app, const SchemeRequest& request, SchemeReply reply) {
        reply.send(handler(std::move(app), request));
    };
}

void register_schemes(AppCore& core) {
    PLATFORM_EXPECT_MAIN_THREAD();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context.get());
    for (auto& [scheme, handler] : core.schemes) {
        // The entry holds the core weakly because the core owns the entry; a strong pointer would
        // keep both alive forever.
        auto entry = std::make_unique<SchemeEntry>(SchemeEntry{core.weak_from_this(), scheme, handler});
        webkit_web_context_register_uri_scheme(core.web_context.get(), scheme.c_str(), on_scheme_request,
                                               entry.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        // Moving the unique_ptr leaves the entry at the address the engine was given, even when
        // the vector grows. The engine got no destroy function, so the core alone frees it.
        core.scheme_entries.push_back(std::move(entry));
    }
}

}  // namespace platform::shell
