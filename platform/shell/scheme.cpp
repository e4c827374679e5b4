#include <libsoup/soup.h>

#include <exception>
#include <string>

#include "platform/shell/app_core.h"

namespace platform::shell {
namespace {

const char* label_of(WebKitWebView* webview) {
    if (!webview) return "";
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(webview), "platform-shell-label"));
    return label ? label : "";
}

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
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GRef<GInputStream> stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> answer = GRef<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
    const char* phrase = soup_status_get_phrase(static_cast<guint>(response.status));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), phrase);
    if (const std::string* type = response.header("Content-Type"))
        webkit_uri_scheme_response_set_content_type(answer.get(), type->c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* entry = static_cast<SchemeEntry*>(data);
    auto core = entry->core.lock();
    HttpResponse response;
    try {
        if (!core) throw std::runtime_error("application is gone");
        response = entry->handler(core->handle(), read_request(request));
    } catch (const std::exception& e) {
        log_shell(LogLevel::Error, "handler of scheme " + entry->scheme + " failed: " + e.what());
        response = HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
    } catch (...) {
        log_shell(LogLevel::Error, "handler of scheme " + entry->scheme + " failed");
        response = HttpResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error"};
    }
    finish(request, response);
}

}  // namespace

void register_schemes(AppCore& core) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context.get());
    for (auto& [scheme, handler] : core.schemes) {
        auto entry = std::make_unique<SchemeEntry>(SchemeEntry{core.weak_from_this(), scheme, handler});
        webkit_web_context_register_uri_scheme(core.web_context.get(), scheme.c_str(), on_scheme_request,
                                               entry.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        core.scheme_entries.push_back(std::move(entry));
    }
}

}  // namespace platform::shell
