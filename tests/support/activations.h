#pragma once
// A tray host activates the shell's item once per click and never says
// "double click": the shell counts an activation within the desktop's
// double-click time of the one before (GTK's 400 ms in the test sessions)
// as that click's double click. Tests and benchmarks that make activations
// as clicks of their own keep them that far apart.

#include <chrono>
#include <thread>

namespace lumovane::testing {

// Above the double-click time, with room for the bus's delivery.
inline constexpr std::chrono::milliseconds kClicksApart{500};

inline std::chrono::steady_clock::time_point& last_activation() {
    static std::chrono::steady_clock::time_point last{};
    return last;
}

// Waits until the next activation is a click of its own.
inline void wait_past_double_click() {
    const auto since = std::chrono::steady_clock::now() - last_activation();
    if (since < kClicksApart) std::this_thread::sleep_for(kClicksApart - since);
}

// Notes an activation just sent.
inline void activation_sent() { last_activation() = std::chrono::steady_clock::now(); }

}  // namespace lumovane::testing
