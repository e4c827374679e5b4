/*
 * Checks the rules that decide how the program starts and what closing its main window does, as
 * tables of inputs and expected answers. The rules depend on each other in use: the arguments give
 * the kind of start, and that kind, with the profile, tray icon and shortcut, decides whether the
 * window starts hidden. They are plain functions of their arguments, so no window or tray is
 * needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/start_rules.h"

namespace lumovane {
namespace {

// The argument must match as a whole: a value after it, other letter case or a leading space makes
// the start an ordinary one. The first argument is examined too, so the flag counts even without a
// program name before it.
TEST(AutostartFlag, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        StartKind expected;
    } cases[] = {
        {{"/usr/bin/lumovane-desktop"}, StartKind::Ordinary},
        {{"/usr/bin/lumovane-desktop", "--lumovane-autostart"}, StartKind::AtLogin},
        {{"--lumovane-autostart"}, StartKind::AtLogin},
        {{"/usr/bin/lumovane-desktop", "--lumovane-autostart=1"}, StartKind::Ordinary},
        {{"/usr/bin/lumovane-desktop", "--LUMOVANE-AUTOSTART"}, StartKind::Ordinary},
        {{"/usr/bin/lumovane-desktop", " --lumovane-autostart"}, StartKind::Ordinary},
    };
    for (const auto& c : cases) EXPECT_EQ(start_kind(c.args), c.expected) << c.args.back();
}

// A hidden start needs a start at login and a way back to the window: a registered shortcut under
// either profile, or a tray icon under the local one.
TEST(StartHidden, OnlyWhenSomethingCanReopenTheWindow) {
    constexpr auto login = StartKind::AtLogin;
    constexpr auto local = RuntimeProfile::Local;
    constexpr auto remote = RuntimeProfile::Remote;
    struct Case {
        StartKind start;
        RuntimeProfile profile;
        TrayIcon tray;
        Shortcut shortcut;
        bool hidden;
    } cases[] = {
        {login, local, TrayIcon::Present, Shortcut::Unregistered, true},    // tray icon will show
        {login, local, TrayIcon::Absent, Shortcut::Unregistered, false},    // nothing brings it back
        {login, remote, TrayIcon::Present, Shortcut::Registered, true},     // remote with shortcut
        {login, remote, TrayIcon::Present, Shortcut::Unregistered, false},  // tray is not honoured under remote
        {login, local, TrayIcon::Absent, Shortcut::Registered, true},
        {StartKind::Ordinary, local, TrayIcon::Present, Shortcut::Registered, false},  // ordinary start is always shown
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide_start_hidden(c.start, c.profile, c.tray, c.shortcut), c.hidden);
}

// A shutdown that has begun comes first and lets the window close, even with tray icon and
// shortcut both there. Otherwise either of them is enough to hide the window, and with neither,
// closing it runs the exit sequence. The profile plays no part in this choice.
TEST(MainCloseDecision, Table) {
    constexpr auto begun = Shutdown::Begun;
    constexpr auto running = Shutdown::NotBegun;
    struct Case {
        Shutdown shutdown;
        TrayIcon tray;
        Shortcut shortcut;
        MainCloseAction expected;
    } cases[] = {
        {begun, TrayIcon::Absent, Shortcut::Unregistered, MainCloseAction::LetClose},
        {begun, TrayIcon::Present, Shortcut::Registered, MainCloseAction::LetClose},
        {running, TrayIcon::Absent, Shortcut::Unregistered, MainCloseAction::RunExitSequence},
        {running, TrayIcon::Present, Shortcut::Unregistered, MainCloseAction::HideToBackground},
        {running, TrayIcon::Absent, Shortcut::Registered, MainCloseAction::HideToBackground},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_main_close(c.shutdown, c.tray, c.shortcut), c.expected);
}

TEST(BindingDebugText, ShowsStoredFields) {
    EXPECT_EQ(shortcut_binding_debug_text("KeyK", false, true, false, true),
              "DesktopGlobalShortcutBinding { code: \"KeyK\", super_key: false, control: true, alt: false, shift: true }");
    // Quote, backslash and line break are escaped, so even an odd stored code stays on one line
    // and its end can be recognised.
    EXPECT_EQ(shortcut_binding_debug_text("a\"b\\c\n", true, false, true, false),
              "DesktopGlobalShortcutBinding { code: \"a\\\"b\\\\c\\n\", super_key: true, control: false, alt: true, shift: false }");
}

}  // namespace
}  // namespace lumovane
