#pragma once
// Jobs, continuations and tasks run where an escaping exception would end
// the process or lose the job's outcome, so each runner turns one into a
// text instead.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/stderr_line.h"

namespace platform::async {

// Runs `fn()`. An exception becomes the text "<failure>: <reason>", or
// `unknown` for one that is not a std::exception, handed to `on_failure`.
template <typename F, typename OnFailure>
void run_catching(F&& fn, std::string_view failure, std::string_view unknown, OnFailure&& on_failure) {
    try {
        std::forward<F>(fn)();
    } catch (const std::exception& e) {
        on_failure(std::string(failure) + ": " + e.what());
    } catch (...) {
        on_failure(std::string(unknown));
    }
}

// Runs `fn()`, writing what it throws to stderr.
template <typename F>
void run_logging_failure(F&& fn, std::string_view failure, std::string_view unknown) {
    run_catching(std::forward<F>(fn), failure, unknown, [](const std::string& text) { write_stderr_line(text); });
}

}  // namespace platform::async
