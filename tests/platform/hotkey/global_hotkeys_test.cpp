/*
 * Drives GlobalHotkeys against a live X server. Each delivery test registers Control+Alt
 * combinations, presses real keys through xdotool and compares what the Recorder collected with
 * the exact list of expected events. Since the whole list is compared, an extra, missing or
 * reordered event fails the test. Other tests cover refused registrations, release of a grab,
 * close-on-exec descriptors and a display that is unset or unreachable.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/hotkey/global_hotkeys.h"
#include "tests/platform/hotkey/hotkey_test_support.h"

namespace {

using platform::hotkey::GlobalHotkeys;
using platform::hotkey::KeyState;
using hotkey_test::control_alt;
using hotkey_test::Event;
using hotkey_test::kPressed;
using hotkey_test::kReleased;
using hotkey_test::press_keys;
using hotkey_test::Recorder;

// Turns the key state into the bool that Event stores. The recorder is captured by reference, so
// it must be alive whenever the handler runs.
void record_into(GlobalHotkeys& hotkeys, Recorder& recorder) {
    hotkeys.set_handler([&recorder](uint32_t id, KeyState state) { recorder.record(id, state == KeyState::pressed); });
}

// X counts Num Lock and Caps Lock as modifiers, and a key grab matches the exact modifier state. A
// grab for Control+Alt alone would therefore miss the key while a lock is on.
TEST(GlobalHotkeys, PressAndReleaseReachTheHandlerWhateverTheLockKeys) {
    GlobalHotkeys hotkeys;
    Recorder recorder;
    record_into(hotkeys, recorder);
    auto registered = hotkeys.register_combination(control_alt(7, "KeyK"));
    ASSERT_TRUE(registered.ok()) << registered.error();

    std::vector<Event> expected;
    for (std::string lock : {"", "Num_Lock", "Caps_Lock"}) {
        SCOPED_TRACE("lock key: " + lock);
        if (!lock.empty()) press_keys({lock});  // lock on
        press_keys({"ctrl+alt+k"});
        // The lock state belongs to the server and outlives this xdotool run, so it is undone
        // before the next round.
        if (!lock.empty()) press_keys({lock});  // and off again
        // The recorder is never cleared, so the expected list grows along with it: two events
        // after the first round, then four, then six.
        expected.push_back({7, kPressed});
        expected.push_back({7, kReleased});
        EXPECT_EQ(recorder.wait_for(expected.size()), expected);
    }
}

TEST(GlobalHotkeys, AutoRepeatWhileHeldIsNotDelivered) {
    GlobalHotkeys hotkeys;
    Recorder recorder;
    record_into(hotkeys, recorder);
    ASSERT_TRUE(hotkeys.register_combination(control_alt(4, "KeyH")).ok());
    // Held past the server's repeat delay, so the key repeats several times.
    hotkey_test::xdotool({"keydown", "ctrl+alt+h", "sleep", "1.5", "keyup", "ctrl+alt+h"});
    // The probe lands after anything the held key could have produced.
    ASSERT_TRUE(hotkeys.register_combination(control_alt(5, "KeyG")).ok());
    press_keys({"ctrl+alt+g"});
    // A delivered repeat would stand between the events of 4 and 5, or add to them, and break the
    // equality.
    EXPECT_EQ(recorder.wait_for(4), (std::vector<Event>{{4, kPressed}, {4, kReleased}, {5, kPressed}, {5, kReleased}}));
}

TEST(GlobalHotkeys, ACombinationHeldElsewhereFailsToRegister) {
    GlobalHotkeys holder;
    Recorder recorder;
    record_into(holder, recorder);
    ASSERT_TRUE(holder.register_combination(control_alt(1, "KeyJ")).ok());

    GlobalHotkeys other;  // its own X connection: another X client
    auto refused = other.register_combination(control_alt(2, "KeyJ"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("another X client"), std::string::npos) << refused.error();

    // Within one client: the same combination or identifier twice.
    EXPECT_FALSE(holder.register_combination(control_alt(3, "KeyJ")).ok());
    // The key is free here; the registration fails because identifier 1 is already in use.
    EXPECT_FALSE(holder.register_combination(control_alt(1, "KeyL")).ok());

    // The refused attempt left the holder's grab in place.
    press_keys({"ctrl+alt+j"});
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Event>{{1, kPressed}, {1, kReleased}}));
}

TEST(GlobalHotkeys, UnregisterStopsDeliveryAndReleasesTheGrab) {
    GlobalHotkeys hotkeys;
    Recorder recorder;
    record_into(hotkeys, recorder);
    ASSERT_TRUE(hotkeys.register_combination(control_alt(9, "KeyU")).ok());
    ASSERT_TRUE(hotkeys.register_combination(control_alt(10, "KeyI")).ok());
    auto unregistered = hotkeys.unregister_combination(9);
    ASSERT_TRUE(unregistered.ok()) << unregistered.error();
    // The identifier is gone after the first call, so a second one reports failure.
    EXPECT_FALSE(hotkeys.unregister_combination(9).ok());

    // Events arrive in order, so a delivery for U would precede those for I.
    press_keys({"ctrl+alt+u", "ctrl+alt+i"});
    EXPECT_EQ(recorder.wait_for(2), (std::vector<Event>{{10, kPressed}, {10, kReleased}}));

    // A second client can take the key only if unregistering also gave up the grab on the server.
    GlobalHotkeys other;
    auto taken = other.register_combination(control_alt(11, "KeyU"));
    EXPECT_TRUE(taken.ok()) << taken.error();
}

// Lists the descriptor numbers of this process. The directory iterator's own descriptor is among
// them, though it is closed on return.
std::set<int> open_descriptors() {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

TEST(GlobalHotkeys, DescriptorsAreCloseOnExec) {
    // Taken before the object exists, so that descriptors inherited or opened earlier by the test
    // program are not judged.
    std::set<int> before = open_descriptors();
    GlobalHotkeys hotkeys;
    ASSERT_TRUE(hotkeys.register_combination(control_alt(6, "KeyO")).ok());
    for (int fd : open_descriptors()) {
        if (before.count(fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the directory listing's own descriptor, closed by now
        EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
    }
}

// Changes DISPLAY for the length of a scope: a null value removes the variable, other values are
// set as given. The environment is shared by the whole process, so a previous value is put back on
// destruction.
class DisplayVariable {
public:
    explicit DisplayVariable(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        if (value)
            setenv("DISPLAY", value, 1);
        else
            unsetenv("DISPLAY");
    }
    ~DisplayVariable() {
        if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
    }

private:
    // A copy of the text, because the pointer from getenv may no longer be valid once the variable
    // is changed.
    std::optional<std::string> saved_;
};

TEST(GlobalHotkeys, WithoutADisplayRegisterFails) {
    struct {
        const char* display;
        // A part of the message that must appear; for an unreachable display it is the quoted
        // display name.
        const char* in_error;
    } cases[] = {{nullptr, "DISPLAY is not set"}, {"", "DISPLAY is not set"}, {":4242", "\":4242\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        // Declared before the hotkeys, so the variable is in place when they are built and is
        // restored only after they are destroyed.
        DisplayVariable display(c.display);
        GlobalHotkeys hotkeys;
        auto result = hotkeys.register_combination(control_alt(1, "KeyK"));
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().find(c.in_error), std::string::npos) << result.error();
        // A failed registration must leave nothing behind under its identifier, so there is
        // nothing to unregister.
        EXPECT_FALSE(hotkeys.unregister_combination(1).ok());
    }
}

}  // namespace
