#pragma once
// The one application of a display test program: a page bridge named
// `__lumovaneIpc`, every command admitted, the test's handler and schemes.
// Built on first use; a build failure ends the program.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/json_reader.h"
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

// Runs a script whose value is a string and returns that string. A script
// that fails, or gives anything but a string, fails the test.
inline std::string eval_text(const platform::shell::Window& window, const std::string& script) {
    std::optional<platform::Result<std::string>> result;
    auto started = window.evaluate_script(script, [&result](platform::Result<std::string> r) { result = std::move(r); });
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    EXPECT_TRUE(pump_until([&result] { return result.has_value(); }));
    if (!result || !result->ok()) {
        ADD_FAILURE() << script << ": " << (result ? result->error() : "no result");
        return {};
    }
    auto value = platform::json::parse(**result);
    if (!value.ok() || !value->is_string()) {
        ADD_FAILURE() << script << " gave " << **result;
        return {};
    }
    return *value->as_string();
}

// Opens a window as open_loaded_window does and shows it, the toolkit's dark
// preference set first: the engine follows it, as pages follow the
// desktop's. An error when the page did not come to that colour scheme.
inline platform::Result<platform::shell::Window> open_shown_in_scheme(const platform::shell::AppHandle& app,
                                                                      platform::shell::WindowOptions options,
                                                                      bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    auto window = open_loaded_window(app, std::move(options));
    if (!window) return window;
    (void)window->show();
    const std::string wanted = dark ? "true" : "false";
    if (!pump_until([&] {
            return eval_text(*window, "String(matchMedia('(prefers-color-scheme: dark)').matches)") == wanted;
        }))
        return platform::make_error("the page did not take the colour scheme");
    return window;
}

}  // namespace test_support
