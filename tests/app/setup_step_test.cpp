// The setup step's rules without a display: which command names reach the
// dispatcher, how a saved shortcut is restored or cleared, and how the
// configured runtime is started, with the shell's operations as recording
// stand-ins.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/app/setup_step.h"
#include "src/commands/command_dispatcher.h"
#include "src/shortcut/shortcut_change.h"
#include "tests/signin/stderr_capture.h"

namespace lumovane {
namespace {

using platform::Status;
using Calls = std::vector<std::string>;

// The samples sit on both sides of the two length bounds. Two names of an allowed length that are
// no commands show that length alone does not admit a name, and the upper case one that letters
// are compared exactly.
TEST(CommandNames, OnlyTheApplicationsCommandsOf16To41Bytes) {
    struct Case {
        std::string name;
        bool handled;
    } cases[] = {
        {"desktop_tray_fit", true},                            // 16 bytes
        {"desktop_tray_fi", false},                            // 15
        {"desktop_runtime_open_local_settings_modal", true},   // 41
        {"desktop_runtime_open_local_settings_modals", false}, // 42
        {"desktop_tray_fix", false},                           // 16, not a command
        {"desktop_runtime_open_local_settings_moda", false},   // 40, not a command
        {"desktop_workspace_actionable", true},
        {"DESKTOP_TRAY_FIT", false},
        {"", false},
    };
    // The size is printed with the name, so that a failure at a length bound can be read without
    // counting letters.
    for (const auto& c : cases) EXPECT_EQ(is_desktop_command(c.name), c.handled) << c.name << " " << c.name.size();
}

// The shell's operations of setup, recorded in the order asked.
struct FakeSetup {
    Status register_result;
    Status clear_result;
    Status use_local_result;
    Status local_start_result;
    Status remote_open_result;
    // Both sets of services write to this one list, which is what makes the order between
    // different operations comparable.
    Calls calls;

    // The lambdas keep a pointer to this object, so it must stay in place for as long as the
    // returned services are in use.
    SavedShortcutServices shortcut_services() {
        SavedShortcutServices s;
        // Records the accelerator after it was resolved, so the cases also check that control, alt
        // and KeyK become "control+alt+KeyK".
        s.register_shortcut = [this](const ResolvedShortcut& shortcut) {
            calls.push_back("register " + shortcut.accelerator);
            return register_result;
        };
        s.clear_saved_shortcut = [this] {
            calls.push_back("clear");
            return clear_result;
        };
        return s;
    }

    // Like the shortcut services, these hold a pointer to this object. Each entry carries the
    // arguments that matter, so a wrong server or a lost start mode shows up as a different text.
    RuntimeStartServices runtime_services() {
        RuntimeStartServices s;
        s.open_local = [this](MainWindowStart start) {
            calls.push_back(std::string("local ") + (start == MainWindowStart::hidden ? "hidden" : "shown"));
            return local_start_result;
        };
        s.open_remote = [this](const RemoteServer& server, MainWindowStart start) {
            calls.push_back("remote " + server.base_url + (start == MainWindowStart::hidden ? " hidden" : " shown"));
            return remote_open_result;
        };
        // Recorded apart from the local start, because the order of the two is part of the rule:
        // the profile is changed first.
        s.use_local_profile = [this] {
            calls.push_back("use local profile");
            return use_local_result;
        };
        // The text is copied because a string_view need not outlive the call. As log lines share
        // the list with the operations, the cases also fix when a line is written.
        s.log_startup_error = [this](std::string_view text) { calls.push_back("log " + std::string(text)); };
        return s;
    }
};

// Stands for settings that cannot be written: the shortcut cases return it from clearing, the
// runtime cases from changing the profile.
const Status kFailed = platform::make_error("Permission denied (os error 13)");

// A shortcut that cannot be restored does not fail the step by itself: it is cleared and
// "shortcut_conflict" is left in the state. Only a failed clear fails the step, and then no
// startup error is recorded.
TEST(SetupShortcut, RestoredOrClearedWithItsLines) {
    const DesktopGlobalShortcutBinding usable{"KeyK", false, true, true, false};
    // Shift is the only modifier here and does not count as enough, so the shortcut is cleared
    // without an attempt to register it.
    const DesktopGlobalShortcutBinding unusable{"KeyK", false, false, false, true};
    // The text is spelled out instead of being built by the program's own function, so a change of
    // the format shows up here too.
    const std::string usable_debug =
        "DesktopGlobalShortcutBinding { code: \"KeyK\", super_key: false, control: true, alt: true, shift: false }";
    const std::string unusable_debug =
        "DesktopGlobalShortcutBinding { code: \"KeyK\", super_key: false, control: false, alt: false, shift: true }";
    struct Case {
        std::string name;
        std::optional<DesktopGlobalShortcutBinding> saved;
        Status register_result;
        Status clear_result;
        std::optional<std::string> error;  // of the step
        Calls calls;
        // Compared in full. The line ending in "clearing saved binding" is expected only where
        // clearing succeeded: with a refused shortcut and unwritable settings, just the
        // registration failure is printed.
        std::string stderr_text;
        std::optional<std::string> binding_code;  // in the state afterwards
        std::optional<std::string> startup_error;
    } cases[] = {
        {"nothing saved", std::nullopt, {}, {}, std::nullopt, {}, "", std::nullopt, std::nullopt},
        {"registered", usable, {}, {}, std::nullopt, {"register control+alt+KeyK"}, "", "KeyK", std::nullopt},
        {"held by another program", usable, platform::make_error("shortcut control+alt+KeyK is taken"), {},
         std::nullopt, {"register control+alt+KeyK", "clear"},
         "failed to register saved desktop global shortcut " + usable_debug +
             ": shortcut control+alt+KeyK is taken\n"
             "saved desktop global shortcut " + usable_debug + " is unavailable; clearing saved binding\n",
         std::nullopt, "shortcut_conflict"},
        {"without a modifier", unusable, {}, {}, std::nullopt, {"clear"},
         "saved desktop global shortcut " + unusable_debug + " is unavailable; clearing saved binding\n",
         std::nullopt, "shortcut_conflict"},
        {"settings not writable", unusable, {}, kFailed, "shortcut_persistence_failed", {"clear"}, "",
         std::nullopt, std::nullopt},
        {"refused and not writable", usable, platform::make_error("no display"), kFailed,
         "shortcut_persistence_failed", {"register control+alt+KeyK", "clear"},
         "failed to register saved desktop global shortcut " + usable_debug + ": no display\n", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSetup shell;
        shell.register_result = c.register_result;
        shell.clear_result = c.clear_result;
        DesktopRuntimeConfig config;
        config.global_shortcut = c.saved;
        // A new state for each case, so that a binding or startup error found afterwards can only
        // come from this call.
        DesktopGlobalShortcutState state;
        // Must exist before the call below, or the lines that the call writes would be missed.
        StderrCapture capture;
        Status restored = restore_saved_global_shortcut(config, state, shell.shortcut_services());
        EXPECT_EQ(capture.take(), c.stderr_text);
        EXPECT_EQ(restored.ok(), !c.error);
        // The failure is checked twice, by its text and by its kind, since callers can tell
        // failures apart through failed_with.
        if (c.error) {
            EXPECT_EQ(restored.error(), *c.error);
            EXPECT_TRUE(restored.failed_with(ShortcutError::PersistenceFailed));
        }
        // Comparing the whole list also rules out extra operations. With nothing saved it must
        // stay empty, so the settings are not touched.
        EXPECT_EQ(shell.calls, c.calls);
        // Binding and startup error are read from one copy, so both describe the same moment.
        GlobalShortcutStatus status = state.status.copy();
        EXPECT_EQ(status.binding ? std::optional(status.binding->code) : std::nullopt, c.binding_code);
        EXPECT_EQ(status.startup_error, c.startup_error);
    }
}

// The local profile ignores a configured server. The remote profile falls back when there is no
// server or when its window cannot be opened, and both ways run the same steps: log, change the
// profile, start locally. If the profile cannot be changed, the local start is not tried and that
// error is returned, not the earlier one of the window.
TEST(SetupRuntime, LocalRemoteAndTheFallbacks) {
    const RemoteServer server{"Lab", "https://lab.example.com", "https://lab.example.com"};
    const Status window_failed = platform::make_error("failed to create the main window");
    struct Case {
        std::string name;
        RuntimeProfile profile;
        std::optional<RemoteServer> server;
        Status remote_open_result;
        Status use_local_result;
        Status local_start_result;
        std::optional<std::string> error;
        Calls calls;
    } cases[] = {
        {"local", RuntimeProfile::Local, server, {}, {}, {}, std::nullopt, {"local hidden"}},
        {"local window not built", RuntimeProfile::Local, std::nullopt, {}, {}, window_failed,
         "failed to create the main window", {"local hidden"}},
        {"remote", RuntimeProfile::Remote, server, {}, {}, {}, std::nullopt, {"remote https://lab.example.com hidden"}},
        {"remote without server", RuntimeProfile::Remote, std::nullopt, {}, {}, {}, std::nullopt,
         {"log remote runtime has no configured server; falling back to local runtime", "use local profile",
          "local hidden"}},
        {"remote window not built", RuntimeProfile::Remote, server, window_failed, {}, {}, std::nullopt,
         {"remote https://lab.example.com hidden",
          "log failed to open configured remote runtime; falling back to local runtime: "
          "failed to create the main window",
          "use local profile", "local hidden"}},
        {"remote fallback cannot save the profile", RuntimeProfile::Remote, server, window_failed, kFailed, {},
         "Permission denied (os error 13)",
         {"remote https://lab.example.com hidden",
          "log failed to open configured remote runtime; falling back to local runtime: "
          "failed to create the main window",
          "use local profile"}},
        {"remote without server, local start fails", RuntimeProfile::Remote, std::nullopt, {}, {}, window_failed,
         "failed to create the main window",
         {"log remote runtime has no configured server; falling back to local runtime", "use local profile",
          "local hidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSetup shell;
        shell.remote_open_result = c.remote_open_result;
        shell.use_local_result = c.use_local_result;
        shell.local_start_result = c.local_start_result;
        DesktopRuntimeConfig config;
        config.active_profile = c.profile;
        config.remote_server = c.server;
        // Every case asks for a hidden start, so "hidden" in the entry for the local fallback
        // shows that the mode survives the failed remote attempt.
        Status started = start_configured_runtime(config, MainWindowStart::hidden, shell.runtime_services());
        // A fallback that works counts as success: the failed remote open is then seen only in the
        // log entry.
        EXPECT_EQ(started.ok(), !c.error);
        if (c.error) {
            EXPECT_EQ(started.error(), *c.error);
        }
        EXPECT_EQ(shell.calls, c.calls);
    }
}

}  // namespace
}  // namespace lumovane
