// Navigation decisions through the window shell: the page of
// navigation_page.h in a window with document sources in force, the top
// document's click watch and a handler that parses each address and puts
// the sources it judges by in force, as the main window's policy does
// before it decides; prints "navigation (shell): <microseconds> us
// longest <microseconds> us, waited for a rule at the longest <microseconds>
// us". With --rule-changes every decision judges by other sources than the
// last, so that each waits while its rule is made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_app.h"
#include "navigation_page.h"
#include "platform/shell/app.h"
#include "platform/shell/log.h"
#include "platform/url/url.h"

using namespace platform;
using namespace platform::shell;

int main(int argc, char** argv) {
    const bool rule_changes = argc > 1 && std::strcmp(argv[1], "--rule-changes") == 0;
    // The window shell tells in a debug record how long a decision waited.
    static long longest_wait_us = 0;
    set_log_hook([](LogLevel level, std::string_view, std::string_view message) {
        constexpr std::string_view kWaited = "a navigation decision waited ";
        if (level != LogLevel::Debug) return;
        if (auto at = message.find(kWaited); at != std::string_view::npos)
            longest_wait_us = std::max(longest_wait_us, std::atol(std::string(message.substr(at + kWaited.size())).c_str()));
    });
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    builder.register_scheme("bench", [](const AppHandle&, const SchemeRequest& request) {
        const bool frame = request.uri.find("/frame") != std::string::npos;
        return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, frame ? kNavigationFrame : kNavigationPage};
    });
    builder.set_setup([rule_changes](const AppHandle& app) -> Status {
        WindowOptions options;
        options.label = "main";
        options.url = "bench://localhost/";
        options.title = "bench";
        options.inner_size = {800, 600};
        options.document_sources = std::vector<std::string>{"bench:", "http://127.0.0.1:51883/"};
        options.on_navigation = [rule_changes, turn = 0](const Window& window,
                                                         const NavigationRequest& request) mutable {
            const auto& url = request.url;
            const std::string port = rule_changes && ++turn % 2 ? "51884" : "51883";
            (void)window.set_document_sources({"bench:", "http://127.0.0.1:" + port + "/"});
            if (!url || url->scheme() != "bench") return NavigationDecision::Deny;
            if (url->path() == "/result") {
                std::string figures = url->query().value_or("");
                if (auto comma = figures.find(','); comma != std::string::npos)
                    figures.replace(comma, 1, " us longest ");
                std::printf("navigation (shell): %s us, waited for a rule at the longest %ld us\n", figures.c_str(),
                            longest_wait_us);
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
