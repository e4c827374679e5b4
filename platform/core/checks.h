#pragma once
// Rules of the code that a comment alone would not keep (a function for the
// main thread only, a name registered once). Builds configured with
// LUMOVANE_CHECKS (the test and sanitizer builds) check them and stop the
// program at the first one broken, naming it; other builds compile the
// checks out, condition included.

namespace platform {

// Writes "broken rule in <where>: <rule>" to standard error and aborts.
[[noreturn]] void fail_check(const char* rule, const char* where) noexcept;

}  // namespace platform

#ifdef PLATFORM_CHECKS
#define PLATFORM_CHECK(condition, rule) ((condition) ? (void)0 : ::platform::fail_check(rule, __func__))
#else
#define PLATFORM_CHECK(condition, rule) ((void)0)
#endif
