#pragma once
// What the X tests share: a handler that records key events, a combination
// to grab, and xdotool to press keys on the test's own X server.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/hotkey/combination.h"

extern char** environ;

namespace hotkey_test {

inline constexpr bool kPressed = true;
inline constexpr bool kReleased = false;

struct Event {
    uint32_t id;
    bool pressed;
    friend bool operator==(const Event&, const Event&) = default;
    friend void PrintTo(const Event& event, std::ostream* out) {
        *out << "{" << event.id << ", " << (event.pressed ? "pressed" : "released") << "}";
    }
};

class Recorder {
public:
    void record(uint32_t id, bool pressed) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(Event{id, pressed});
        changed_.notify_all();
    }

    // Everything recorded once `count` events are in; the limit only keeps a
    // broken build from hanging.
    std::vector<Event> wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Control+Alt and the key: a combination no desktop of the tests holds.
inline platform::hotkey::Combination control_alt(uint32_t id, std::string code) {
    platform::hotkey::Combination combination;
    combination.id = id;
    combination.modifiers.control = true;
    combination.modifiers.alt = true;
    combination.code = std::move(code);
    return combination;
}

// Runs xdotool with the arguments and waits for it.
inline void xdotool(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string program = "xdotool";
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
}

// Presses and releases each key sequence ("ctrl+alt+k") in turn.
inline void press_keys(const std::vector<std::string>& sequences) {
    std::vector<std::string> args{"key"};
    args.insert(args.end(), sequences.begin(), sequences.end());
    xdotool(std::move(args));
}

}  // namespace hotkey_test
