#pragma once
// The window-shell benchmarks' application: built and run, or the reason it
// could not be built on standard error and exit code 1.

#include <cstdio>
#include <utility>

#include "platform/shell/app.h"

// The setup's last step: the bench's window.
inline platform::Status open_bench_window(const platform::shell::AppHandle& app,
                                          platform::shell::WindowOptions options) {
    auto window = app.create_window(std::move(options));
    if (!window) return std::move(window).take_error();
    return platform::ok_status();
}

inline int build_and_run(platform::shell::AppBuilder& builder, int argc, char** argv) {
    auto app = builder.build(argc, argv);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    return (*app)->run([](const platform::shell::AppHandle&, platform::shell::RunEvent&) {});
}
