/*
 * Checks decision rules of the window shell as plain calls with expected answers: inputs such as
 * tray, shortcut or monitor size are passed in as values, so no real window is involved. Rules
 * with several inputs are laid out as a local table and looped over, while the text and error
 * rules are checked by direct calls. EXPECT is used rather than ASSERT, so one wrong row does not
 * hide the rows after it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "src/window/shell_rules.h"

namespace lumovane {
namespace {

TEST(AutostartFlag, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool expected;
    } cases[] = {
        {{"/usr/bin/lumovane-desktop"}, false},
        {{"/usr/bin/lumovane-desktop", "--lumovane-autostart"}, true},
        {{"--lumovane-autostart"}, true},
        {{"/usr/bin/lumovane-desktop", "--lumovane-autostart=1"}, false},
        {{"/usr/bin/lumovane-desktop", "--LUMOVANE-AUTOSTART"}, false},
        {{"/usr/bin/lumovane-desktop", " --lumovane-autostart"}, false},
    };
    // The failure message prints the last argument, so a new row must hold at least one: back() on
    // an empty vector is undefined.
    for (const auto& c : cases) EXPECT_EQ(has_autostart_flag(c.args), c.expected) << c.args.back();
}

TEST(StartHidden, OnlyWhenSomethingCanReopenTheWindow) {
    struct Case {
        bool autostart, local, tray, shortcut, hidden;
    } cases[] = {
        {true, true, true, false, true},    // tray icon will show
        {true, true, false, false, false},  // nothing brings it back
        {true, false, true, true, true},    // remote with shortcut
        {true, false, true, false, false},  // tray is not honoured under remote
        {true, true, false, true, true},
        {false, true, true, true, false},   // ordinary start is always shown
    };
    // The rows amount to autostart && (shortcut || (local && tray)). The fourth has a tray but is
    // not local and has no shortcut, so the window is shown.
    for (const auto& c : cases)
        EXPECT_EQ(decide_start_hidden(c.autostart, c.local, c.tray, c.shortcut), c.hidden);
}

TEST(InitialMainWindowSize, FollowsMonitorWithinBounds) {
    // NaN compares false with everything, so a test such as scale <= 0 would not catch it; its row
    // expects the same answer as scale 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::optional<MonitorInfo> monitor;
        LogicalSize expected;
    } cases[] = {
        {MonitorInfo{1920, 1080, 1}, {1440, 960}},
        {MonitorInfo{1366, 768, 1}, {1366, 768}},
        {MonitorInfo{1024, 600, 1}, {1100, 720}},
        {MonitorInfo{2560, 1600, 2}, {1280, 800}},
        {MonitorInfo{2880, 1800, 2}, {1440, 900}},
        {MonitorInfo{1366, 768, 0}, {1366, 768}},
        {MonitorInfo{1366, 768, -2}, {1366, 768}},
        {MonitorInfo{1366, 768, nan}, {1366, 768}},
        {std::nullopt, {1440, 960}},
    };
    for (const auto& c : cases) {
        // The monitor size is divided by its scale, then each side is held within 1100x720 and
        // 1440x960. For example 2880x1800 at scale 2 gives 1440x900, while 1024x600 is raised to
        // 1100x720. Without a monitor the upper bounds are the answer.
        auto size = initial_main_window_size(c.monitor);
        EXPECT_EQ(size, c.expected) << size.width << "x" << size.height;
    }
}

TEST(MainCloseDecision, Table) {
    struct Case {
        bool shutting_down, tray, shortcut;
        MainCloseAction expected;
    } cases[] = {
        {true, false, false, MainCloseAction::LetClose},
        {true, true, true, MainCloseAction::LetClose},
        {false, false, false, MainCloseAction::RunExitSequence},
        {false, true, false, MainCloseAction::HideToBackground},
        {false, false, true, MainCloseAction::HideToBackground},
    };
    // Shutting down wins over the other two flags. Otherwise either a tray or a shortcut is enough
    // to hide, and with neither the close runs the exit sequence.
    for (const auto& c : cases) EXPECT_EQ(decide_main_close(c.shutting_down, c.tray, c.shortcut), c.expected);
}

TEST(CredentialFailureClassification, ByKindOnly) {
    std::string missing(kCredentialKeyMissingText);
    std::string invalid(kCredentialKeyInvalidWithDataText);
    EXPECT_EQ(missing.size(), 71u);
    EXPECT_EQ(invalid.size(), 106u);
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, missing)));
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, invalid)));
    // The same words without the kind (for example a server's text) offer no reset.
    for (const std::string& text : {missing, invalid, "error: " + missing, std::string()})
        EXPECT_FALSE(is_credential_key_failure(platform::make_error(text))) << text;
}

TEST(PanicText, ExceptionKinds) {
    auto text_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // The call has to stay inside the handler, because std::current_exception() is null
            // once no exception is being handled.
            return startup_failure_panic_text(std::current_exception());
        }
        // Reached only if the thrower returns normally; the text matches none of the expected
        // ones, so the comparison fails.
        return std::string("not thrown");
    };
    EXPECT_EQ(text_of([] { throw std::runtime_error("boom"); }), "boom");
    // A thrown literal arrives as const char*, a different type from the std::string below.
    EXPECT_EQ(text_of([] { throw "static text"; }), "static text");
    EXPECT_EQ(text_of([] { throw std::string("owned"); }), "owned");
    EXPECT_EQ(text_of([] { throw 42; }), "unknown panic payload");
}

TEST(BindingDebugText, ShowsStoredFields) {
    EXPECT_EQ(shortcut_binding_debug_text("KeyK", false, true, false, true),
              "DesktopGlobalShortcutBinding { code: \"KeyK\", super_key: false, control: true, alt: false, shift: true }");
    // The quote, backslash and newline in the code must come out escaped, so the text stays on one
    // line.
    EXPECT_EQ(shortcut_binding_debug_text("a\"b\\c\n", true, false, true, false),
              "DesktopGlobalShortcutBinding { code: \"a\\\"b\\\\c\\n\", super_key: true, control: false, alt: true, shift: false }");
}

}  // namespace
}  // namespace lumovane
