#pragma once
// The one application of a display test program: a page bridge named
// `__lumovaneIpc`, every command admitted, the test's handler and schemes.
// Built on first use; a build failure ends the program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell/app.h"
#include "tests/support/main_loop.h"

namespace test_support {

inline const platform::shell::AppHandle& shared_test_app(
    const std::function<void(platform::shell::AppBuilder&)>& configure) {
    static std::unique_ptr<platform::shell::App> app;
    static std::optional<platform::shell::AppHandle> handle;
    if (!app) {
        platform::shell::AppBuilder builder(platform::shell::AppConfig{.ipc_object_name = "__lumovaneIpc"});
        builder.set_access_policy(
            [](std::string_view, std::string_view, std::string_view) -> std::optional<std::string> {
                return std::nullopt;
            });
        configure(builder);
        static char arg0[] = "display_test";
        static char* argv[] = {arg0, nullptr};
        auto built = builder.build(1, argv);
        if (!built) {
            ADD_FAILURE() << built.error();
            std::abort();
        }
        app = std::move(built).value();
        handle.emplace(app->handle());
    }
    return *handle;
}

// Opens a window on `options`, in place of any window with its label, and
// runs the main loop until its page has finished loading.
inline platform::Result<platform::shell::Window> open_loaded_window(const platform::shell::AppHandle& app,
                                                                    platform::shell::WindowOptions options) {
    if (auto old = app.get_window(options.label)) {
        (void)old->destroy();
        pump_until([&] { return !app.get_window(options.label); });
    }
    auto finished = std::make_shared<bool>(false);
    options.on_page_load = [finished](const platform::shell::Window&, platform::shell::PageLoadEvent event,
                                      const std::string&) {
        if (event == platform::shell::PageLoadEvent::Finished) *finished = true;
    };
    auto window = app.create_window(std::move(options));
    if (!window) return window;
    if (!pump_until([finished] { return *finished; })) return platform::make_error("the page did not finish loading");
    return window;
}

}  // namespace test_support
