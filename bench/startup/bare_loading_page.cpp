// The baseline for the shell's start-up figures: a program written directly
// against GTK and WebKitGTK that shows the shell's own loading page in a
// hidden-then-shown window, as the shell does, and prints the wall-clock
// time of its first finished load. With --stay it keeps running so its
// memory and the cost of its page can be read; the shell's main-loop probe
// (LUMOVANE_TEST_MAIN_LOOP_PROBE) runs in it as in the shell.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "src/shell_pages/loading_page.h"
#include "src/window/main_loop_probe.h"

namespace {

std::string page;
bool stay = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
    GBytes* bytes = g_bytes_new(page.data(), page.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    gtk_widget_show(GTK_WIDGET(window));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("loaded %lld\n", static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000);
    std::fflush(stdout);
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load), window);
    if (!stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--stay") == 0) stay = true;
    page = lumovane::serve_startup_protocol("main", lumovane::Locale::En).body;
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "lumovane-startup", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "lumovane-startup");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new("\nwindow.__lumovaneDesktopPlatform = \"linux\";\n",
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lumovane baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
    gtk_widget_set_size_request(window, 1100, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "lumovane-startup://localhost/loading");
    lumovane::start_main_loop_probe();
    gtk_main();
    return 0;
}
