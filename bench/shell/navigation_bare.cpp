// The same page shown by a program that uses GTK and WebKitGTK directly,
// with no navigation handler of its own; prints "navigation (bare):
// <microseconds> us longest <microseconds>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "navigation_page.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* page = std::strstr(webkit_uri_scheme_request_get_path(request), "/frame") ? kNavigationFrame
                                                                                            : kNavigationPage;
    GInputStream* stream = g_memory_input_stream_new_from_data(page, static_cast<gssize>(std::strlen(page)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(page)), "text/html");
    g_object_unref(stream);
}

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    constexpr const char* kResult = "bench://localhost/result?";
    if (uri && std::strncmp(uri, kResult, std::strlen(kResult)) == 0) {
        std::string figures = uri + std::strlen(kResult);
        if (auto comma = figures.find(','); comma != std::string::npos) figures.replace(comma, 1, " us longest ");
        std::printf("navigation (bare): %s us\n", figures.c_str());
        std::fflush(stdout);
        webkit_policy_decision_ignore(decision);
        gtk_main_quit();
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bench", serve, nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/");
    gtk_main();
    return 0;
}
