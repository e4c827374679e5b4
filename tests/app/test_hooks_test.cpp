/*
 * Checks how the hooks for tests are read from environment variables. The readers take a lookup
 * function instead of the real environment, so each case passes its own small map and nothing
 * leaks between cases. What counts as set differs by hook: some take the text as it is, some only
 * need the variable to exist, and the numeric ones drop text that breaks their rules.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "src/app/test_hooks.h"
#include "src/updater/test_hooks.h"
#include "src/window/test_hooks.h"

namespace lumovane {
namespace {

using std::chrono::milliseconds;
using Environment = std::map<std::string, std::string>;

// Answers as getenv does, with a null pointer for a missing name, which keeps unset apart from
// empty. It refers to the map and returns pointers into it, so the map must be a named object that
// outlives the hooks' reading, not a temporary.
auto lookup(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// Without variables every hook must be off, so an ordinary run is not changed by them.
TEST(TestHooks, NothingSetIsNoHook) {
    const Environment none;
    const WindowTestHooks window = read_window_test_hooks(lookup(none));
    EXPECT_FALSE(window.main_loop_probe_file);
    EXPECT_FALSE(window.first_show_delay_ms);
    EXPECT_FALSE(window.main_script_dir);
    const AppTestHooks app = read_app_test_hooks(lookup(none));
    EXPECT_FALSE(app.ready_deadline);
    EXPECT_FALSE(app.stop_limits);
    EXPECT_FALSE(app.console_messages_to_stdout);
    EXPECT_FALSE(app.any_port);
    EXPECT_FALSE(app.preferred_port);
    EXPECT_FALSE(app.setup_gate);
}

// The path contains a space to show that it is neither split nor trimmed.
TEST(AppTestHooks, TheSetupGateIsAPathTakenAsGiven) {
    const Environment set = {{"LUMOVANE_TEST_SETUP_GATE", "/tmp/a gate"}};
    EXPECT_EQ(read_app_test_hooks(lookup(set)).setup_gate, "/tmp/a gate");
}

TEST(WindowTestHooks, PathsAndTheFirstShowDelayAreTakenAsGiven) {
    const Environment set = {{"LUMOVANE_TEST_MAIN_LOOP_PROBE", "/tmp/probe log"},
                             {"LUMOVANE_TEST_MAIN_SCRIPT_DIR", ""},
                             {"LUMOVANE_TEST_FIRST_SHOW_DELAY_MS", "1500"}};
    const WindowTestHooks hooks = read_window_test_hooks(lookup(set));
    EXPECT_EQ(hooks.main_loop_probe_file, "/tmp/probe log");
    // An empty directory is still a value: the comparison would fail for an empty optional.
    EXPECT_EQ(hooks.main_script_dir, "");
    EXPECT_EQ(hooks.first_show_delay_ms, 1500);
    // Read as atoi reads it: what is not a number is no delay at all.
    const Environment not_a_number = {{"LUMOVANE_TEST_FIRST_SHOW_DELAY_MS", "soon"}};
    // The hook is present with the value 0 here, unlike the deadline and port below, where
    // unreadable text leaves no value.
    EXPECT_EQ(read_window_test_hooks(lookup(not_a_number)).first_show_delay_ms, 0);
}

// The value is not looked at, so even "0" and an empty text turn a flag on. Each variable is also
// checked against the other flag, to show that the two are not mixed up.
TEST(AppTestHooks, TheFlagsAreOnWhenTheirVariableIsSetAtAll) {
    for (const char* value : {"1", "0", ""}) {
        const Environment console = {{"LUMOVANE_TEST_CONSOLE_TO_STDOUT", value}};
        EXPECT_TRUE(read_app_test_hooks(lookup(console)).console_messages_to_stdout) << "[" << value << "]";
        EXPECT_FALSE(read_app_test_hooks(lookup(console)).any_port) << "[" << value << "]";
        const Environment port = {{"LUMOVANE_TEST_ANY_PORT", value}};
        EXPECT_TRUE(read_app_test_hooks(lookup(port)).any_port) << "[" << value << "]";
        EXPECT_FALSE(read_app_test_hooks(lookup(port)).console_messages_to_stdout) << "[" << value << "]";
    }
}

// The number may follow a space but nothing may follow the number: " 7" gives 7 ms, while "7 " and
// "12x" give no deadline. Zero and negative values are dropped as well.
TEST(AppTestHooks, TheReadyDeadlineIsAPositiveWholeNumber) {
    const struct {
        const char* text;
        std::optional<milliseconds> deadline;
    } cases[] = {
        {"250", milliseconds(250)}, {"1", milliseconds(1)}, {"0", std::nullopt},  {"-5", std::nullopt},
        {"12x", std::nullopt},      {"", std::nullopt},     {" 7", milliseconds(7)}, {"7 ", std::nullopt},
    };
    for (const auto& c : cases) {
        const Environment set = {{"LUMOVANE_TEST_READY_DEADLINE_MS", c.text}};
        EXPECT_EQ(read_app_test_hooks(lookup(set)).ready_deadline, c.deadline) << "[" << c.text << "]";
    }
}

// The accepted range is 1 to 65535. The text 65536 has to be refused before it is narrowed to 16
// bits, where it would turn into 0.
TEST(AppTestHooks, ThePreferredPortIsAPortNumber) {
    const struct {
        const char* text;
        std::optional<uint16_t> port;
    } cases[] = {
        {"51900", 51900},      {"1", 1},
        {"65535", 65535},      {"65536", std::nullopt},
        {"0", std::nullopt},   {"-1", std::nullopt},
        {"80x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const Environment set = {{"LUMOVANE_TEST_PREFERRED_PORT", c.text}};
        EXPECT_EQ(read_app_test_hooks(lookup(set)).preferred_port, c.port) << "[" << c.text << "]";
    }
}

// Exactly two positive numbers around one comma are accepted: "100,200" gives 100 ms for the
// graceful part and 200 ms after terminating. If either half is missing, zero or not a number, or
// a third follows, both are dropped, so there is never half a setting.
TEST(AppTestHooks, TheStopLimitsNeedBothHalves) {
    const struct {
        const char* text;
        std::optional<std::pair<long, long>> limits;
    } cases[] = {
        {"100,200", std::pair{100L, 200L}}, {"5000,1", std::pair{5000L, 1L}}, {"100", std::nullopt},
        {",200", std::nullopt},             {"100,", std::nullopt},           {"100,0", std::nullopt},
        {"a,b", std::nullopt},              {"100,200,300", std::nullopt},    {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const Environment set = {{"LUMOVANE_TEST_STOP_LIMITS_MS", c.text}};
        const auto limits = read_app_test_hooks(lookup(set)).stop_limits;
        // Stops the test on a mismatch, because the lines below read both optionals and need them
        // to agree.
        ASSERT_EQ(limits.has_value(), c.limits.has_value()) << "[" << c.text << "]";
        if (!limits) continue;
        EXPECT_EQ(limits->graceful, milliseconds(c.limits->first)) << c.text;
        EXPECT_EQ(limits->after_terminate, milliseconds(c.limits->second)) << c.text;
    }
}

// The three variables follow three rules: the script is taken even when empty, the gate only when
// not empty, and the crash needs exactly "1", so "yes" and "10" do not trigger it. Every case
// compares all three hooks, which shows that one variable does not switch on another.
TEST(UpdaterTestHooks, EachVariableAndWhatTurnsItOn) {
    const struct {
        Environment environment;
        std::optional<std::string> script;
        std::optional<std::string> gate;
        bool crash;
    } cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{{"LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT", "window.seen = 1;"}}, "window.seen = 1;", std::nullopt, false},
        {{{"LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT", ""}}, "", std::nullopt, false},
        {{{"LUMOVANE_TEST_UPDATE_SWAP_GATE", "/tmp/gate"}}, std::nullopt, "/tmp/gate", false},
        // An empty gate is no gate.
        {{{"LUMOVANE_TEST_UPDATE_SWAP_GATE", ""}}, std::nullopt, std::nullopt, false},
        {{{"LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", "1"}}, std::nullopt, std::nullopt, true},
        {{{"LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", "yes"}}, std::nullopt, std::nullopt, false},
        {{{"LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", "10"}}, std::nullopt, std::nullopt, false},
        {{{"LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP", ""}}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const UpdaterTestHooks hooks = read_updater_test_hooks(lookup(c.environment));
        // A case sets at most one variable, so the first entry describes it fully. The empty map
        // is handled apart because it has no first entry to read.
        const std::string label = c.environment.empty() ? "(none)" : c.environment.begin()->first + "=" +
                                                                         c.environment.begin()->second;
        EXPECT_EQ(hooks.update_window_script, c.script) << label;
        EXPECT_EQ(hooks.swap_gate_file, c.gate) << label;
        EXPECT_EQ(hooks.crash_before_swap, c.crash) << label;
    }
}

}  // namespace
}  // namespace lumovane
