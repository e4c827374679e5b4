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

}  // namespace test_support
