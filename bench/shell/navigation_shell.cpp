// Navigation decisions through the window shell: the page of
// navigation_page.h in a window with document sources in force, the top
// document's click watch and a handler that parses each address, as the
// main window's policy does before it decides; prints
// "navigation (shell): <microseconds>".
#include <cstdio>
#include <string>

#include "bench_app.h"
#include "navigation_page.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

using namespace platform;
using namespace platform::shell;

int main(int argc, char** argv) {
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    builder.register_scheme("bench", [](const AppHandle&, const SchemeRequest& request) {
        const bool frame = request.uri.find("/frame") != std::string::npos;
        return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, frame ? kNavigationFrame : kNavigationPage};
    });
    builder.set_setup([](const AppHandle& app) -> Status {
        WindowOptions options;
        options.label = "main";
        options.url = "bench://localhost/";
        options.title = "bench";
        options.inner_size = {800, 600};
        options.document_sources = std::vector<std::string>{"bench:", "http://127.0.0.1:51883/"};
        options.on_navigation = [](const Window& window, const NavigationRequest& request) {
            auto url = url::parse(request.url);
            if (!url.ok() || url->scheme() != "bench") return NavigationDecision::Deny;
            if (url->path() == "/result") {
                std::printf("navigation (shell): %s us\n", url->query().value_or("").c_str());
                std::fflush(stdout);
                window.app().exit(0);
                return NavigationDecision::Deny;
            }
            return NavigationDecision::Allow;
        };
        return open_bench_window(app, std::move(options));
    });
    return build_and_run(builder, argc, argv);
}
