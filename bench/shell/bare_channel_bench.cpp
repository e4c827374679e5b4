// The floor of the command channel: a page posting straight to a WebKit
// message handler with reply in the page's own world, answered at once,
// 2000 times in a row; no bridge, no policy, no JSON handling. The page
// times each call as the shell's benchmark page does, so that the two pages
// differ only in the channel.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char* kPage =
    "<!doctype html><script>(async () => { const h = window.webkit.messageHandlers.bench;"
    " const times = []; for (let i = 0; i < 2051; i++) { const t0 = performance.now();"
    " await h.postMessage('{\"i\":' + i + '}'); times.push(performance.now() - t0); } h.postMessage('done'); })();</script>";

std::vector<std::chrono::steady_clock::time_point> arrivals;

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(kPage)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    if (std::strcmp(text, "done") == 0) {
        std::vector<double> gaps;
        for (size_t i = 51; i < arrivals.size(); ++i)
            gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
        std::sort(gaps.begin(), gaps.end());
        std::printf("round trip (bare WebKit): median %.4f ms, p95 %.4f ms\n", gaps[gaps.size() / 2],
                    gaps[gaps.size() * 95 / 100]);
        std::fflush(stdout);
        g_free(text);
        gtk_main_quit();
        return FALSE;
    }
    arrivals.push_back(std::chrono::steady_clock::now());
    // Made in the message's own context, as the shell's bridge does.
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context, "bench", serve, nullptr, nullptr);
    // Registered as the shell registers its schemes, so that both pages run
    // in the same kind of context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
    gtk_main();
    return 0;
}
