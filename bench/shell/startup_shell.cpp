// Start-up through the window shell: a hidden window on a custom-scheme
// page, shown at its first finished load; prints "loaded <monotonic ns>".
#include <time.h>

#include <cstdio>

#include "bench_app.h"
#include "page.h"
#include "platform/shell/app.h"

using namespace platform;
using namespace platform::shell;

int main(int argc, char** argv) {
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    builder.register_scheme("bench", [](const AppHandle&, const SchemeRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, kBenchPage};
    });
    builder.set_setup([](const AppHandle& app) -> Status {
        WindowOptions options;
        options.label = "main";
        options.url = "bench://localhost/loading";
        options.title = "bench";
        options.inner_size = {1100, 720};
        options.visible = false;
        options.centered = true;
        options.initialization_script = "\nwindow.__lumovaneDesktopPlatform = \"linux\";\n";
        options.on_page_load = [](const Window& window, PageLoadEvent event, const std::string&) {
            if (event != PageLoadEvent::Finished) return;
            (void)window.show();
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("loaded %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            window.app().exit(0);
        };
        return open_bench_window(app, std::move(options));
    });
    return build_and_run(builder, argc, argv);
}
