#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/access/caller_guards.h"

namespace lumovane {
namespace {

using platform::shell::CommandCaller;

TEST(CallerGuards, LocalRuntimePage) {
    struct Case {
        const char* label;
        const char* url;
        bool expected;
    } cases[] = {
        {"main", "http://127.0.0.1:51883/", true},
        {"main", "http://127.0.0.1:51883/settings?x=1#y", true},
        {"main", "https://127.0.0.1:51883/", true},
        // The guards admit what the runtime's capability grants: the
        // address and the name "localhost".
        {"main", "http://localhost:51883/settings?x=1#y", true},
        {"main", "https://localhost:51883/", true},
        {"main", "http://localhost.:51883/", false},
        {"main", "http://localhost.example:51883/", false},
        {"main", "http://127.0.0.1/", false},          // default port 80
        {"main", "http://127.0.0.1:51884/", false},
        {"main", "http://127.0.0.2:51883/", false},
        {"main", "http://[::1]:51883/", false},
        {"main", "lumovane-startup-error://localhost/startup-error", false},
        {"tray-panel", "http://127.0.0.1:51883/", false},
        {"main", "not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_runtime_page(c.label, c.url, 51883), c.expected) << c.url;
    EXPECT_TRUE(is_local_runtime_page("main", "http://127.0.0.1/", 80));
    EXPECT_TRUE(is_local_runtime_page("main", "https://127.0.0.1/", 443));
    EXPECT_TRUE(is_local_runtime_page("main", "https://localhost/", 443));
}

TEST(CallerGuards, RecoveryPageOrigin) {
    struct Case {
        const char* label;
        const char* url;
        bool expected;
    } cases[] = {
        {"main", "lumovane-recovery://localhost/remote-runtime", true},
        {"main", "http://lumovane-recovery.localhost/remote-runtime", true},
        {"main", "http://lumovane-recovery.localhost:8080/remote-runtime", true},
        {"main", "lumovane-recovery://localhost/other", false},
        {"main", "https://lumovane-recovery.localhost/remote-runtime", false},
        {"main", "lumovane-recovery://127.0.0.1/remote-runtime", false},
        // A query or fragment, even an empty one, is another page.
        {"main", "lumovane-recovery://localhost/remote-runtime?retry=1", false},
        {"main", "lumovane-recovery://localhost/remote-runtime?", false},
        {"main", "lumovane-recovery://localhost/remote-runtime#top", false},
        {"main", "lumovane-recovery://localhost/remote-runtime#", false},
        {"main", "http://lumovane-recovery.localhost/remote-runtime?", false},
        {"main", "http://lumovane-recovery.localhost/remote-runtime#", false},
        // So is an address that carries credentials.
        {"main", "lumovane-recovery://user@localhost/remote-runtime", false},
        {"main", "http://user:secret@lumovane-recovery.localhost/remote-runtime", false},
        {"main", "http://:secret@lumovane-recovery.localhost/remote-runtime", false},
        {"main", "lumovane-startup-error://localhost/startup-error", false},
        {"desktop-updater", "lumovane-recovery://localhost/remote-runtime", false},
        {"main", "", false},
    };
    for (const auto& c : cases) {
        auto result = require_recovery_page_origin(CommandCaller{c.label, c.url});
        EXPECT_EQ(result.ok(), c.expected) << c.label << " " << c.url;
        if (!result.ok()) {
            EXPECT_EQ(result.error(), "Remote Runtime recovery actions are only available from the recovery page.");
        }
    }
}

TEST(CallerGuards, LocalRuntimeHostsAndPorts) {
    struct Case {
        const char* url;
        uint16_t port;
        bool expected;
    } cases[] = {
        {"https://127.0.0.1/", 443, true},
        {"https://127.0.0.1/", 80, false},
        {"http://127.0.0.1/", 443, false},
        {"http://localhost:51884/", 51883, false},
        {"http://localhost.example:51883/", 51883, false},
        {"http://localhostx:51883/", 51883, false},
        {"http://127.0.0.1.nip.io:51883/", 51883, false},
        {"ws://127.0.0.1:51883/", 51883, false},
        {"http://user@127.0.0.1:51883/", 51883, true},  // only scheme, host and port count
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_runtime_page("main", c.url, c.port), c.expected) << c.url;
}

TEST(CallerGuards, RejectionTexts) {
    const std::string local = "This action is only available from the local Lumovane desktop window.";
    const std::string updates = "Updates apply to this desktop app. Switch to Local Runtime to manage desktop updates.";
    const std::string main_only = "Desktop shell settings are only available from the main Lumovane window.";
    const CommandCaller runtime_page{"main", "http://127.0.0.1:51883/workspace?tab=1"};
    const CommandCaller localhost_page{"main", "http://localhost:51883/workspace?tab=1"};
    struct {
        const char* name;
        platform::Status result;
        std::string expected;  // empty: passes
    } cases[] = {
        {"local, runtime page", require_local_runtime_window(runtime_page, 51883), ""},
        {"local, one port higher", require_local_runtime_window(runtime_page, 51882), local},
        {"local, no port yet", require_local_runtime_window(runtime_page, std::nullopt), local},
        {"local, tray window", require_local_runtime_window({"tray-panel", runtime_page.page_url}, 51883), local},
        {"local, localhost", require_local_runtime_window(localhost_page, 51883), ""},
        {"local, localhost one port higher", require_local_runtime_window(localhost_page, 51882), local},
        {"updates, runtime page", require_local_runtime_for_updates(runtime_page, 51883), ""},
        {"updates, no port yet", require_local_runtime_for_updates(runtime_page, std::nullopt), updates},
        {"updates, remote page", require_local_runtime_for_updates({"main", "https://r.example/"}, 51883), updates},
        {"updates, localhost", require_local_runtime_for_updates(localhost_page, 51883), ""},
        {"main, main", require_main_window({"main", "https://r.example/"}), ""},
        {"main, updater", require_main_window({"desktop-updater", "lumovane-update://localhost/software-update"}),
         main_only},
        {"main, Main", require_main_window({"Main", ""}), main_only},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.ok(), c.expected.empty()) << c.name;
        if (!c.result.ok()) {
            EXPECT_EQ(c.result.error(), c.expected) << c.name;
        }
    }
}

TEST(CallerGuards, CredentialRecoveryCaller) {
    struct Case {
        const char* label;
        const char* url;
        std::optional<uint16_t> port;
        bool expected;
    } cases[] = {
        {"main", "lumovane-startup-error://localhost/startup-error", 51883, true},
        {"main", "lumovane-startup-error://localhost/startup-error", std::nullopt, true},
        {"main", "http://127.0.0.1:51883/recovery", 51883, true},
        {"main", "http://127.0.0.1:51883/recovery", std::nullopt, false},
        {"main", "http://127.0.0.1:51884/recovery", 51883, false},
        {"main", "http://localhost:51883/recovery", 51883, true},
        {"main", "http://localhost:51884/recovery", 51883, false},
        // Exactly the failure page: no query, fragment, port or other path.
        {"main", "lumovane-startup-error://localhost/startup-error?", 51883, false},
        {"main", "lumovane-startup-error://localhost/startup-error#x", 51883, false},
        {"main", "lumovane-startup-error://localhost:1/startup-error", 51883, false},
        {"main", "lumovane-startup-error://localhost/other", 51883, false},
        {"main", "lumovane-recovery://localhost/remote-runtime", 51883, false},
        {"tray-panel", "lumovane-startup-error://localhost/startup-error", 51883, false},
        {"tray-panel", "http://127.0.0.1:51883/", 51883, false},
        {"main", "not a url", 51883, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.url);
        auto result = require_credential_recovery_caller(CommandCaller{c.label, c.url}, c.port);
        EXPECT_EQ(result.ok(), c.expected);
        if (!result.ok()) {
            EXPECT_EQ(result.error(),
                      "Data recovery is only available from the local Lumovane window or its active credential "
                      "recovery page.");
        }
    }
}

// Only the main window on exactly the failure page, and only while that page
// shows a runtime that stopped after it was ready, may start it again.
TEST(CallerGuards, StoppedRuntimePage) {
    struct Case {
        const char* label;
        const char* url;
        bool stopped;
        bool expected;
    } cases[] = {
        {"main", "lumovane-startup-error://localhost/startup-error", true, true},
        {"main", "lumovane-startup-error://localhost/startup-error", false, false},
        {"main", "lumovane-startup-error://localhost/startup-error?x=1", true, false},
        {"main", "lumovane-startup-error://localhost/startup-error#", true, false},
        {"main", "lumovane-startup-error://localhost/other", true, false},
        {"main", "http://lumovane-startup-error.localhost/startup-error", true, false},
        {"main", "http://127.0.0.1:51883/", true, false},
        {"main", "lumovane-recovery://localhost/remote-runtime", true, false},
        {"tray-panel", "lumovane-startup-error://localhost/startup-error", true, false},
        {"main", "not a url", true, false},
    };
    for (const auto& c : cases) {
        auto result = require_stopped_runtime_page(CommandCaller{c.label, c.url}, c.stopped);
        EXPECT_EQ(result.ok(), c.expected) << c.label << " " << c.url << " " << c.stopped;
        if (!result.ok()) {
            EXPECT_EQ(result.error(),
                      "The local runtime can only be started again from its failure page after it stopped.");
        }
    }
}

TEST(CallerGuards, TrayPanelOrigin) {
    struct {
        const char* label;
        const char* url;
        bool admitted;
    } cases[] = {
        {"tray-panel", "lumovane-tray://localhost/", true},
        {"tray-panel", "http://lumovane-tray.localhost/", true},
        {"main", "lumovane-tray://localhost/", false},
        {"tray-panel", "lumovane-tray://localhost/other", false},
        {"tray-panel", "lumovane-tray://localhost/?x=1", false},
        {"tray-panel", "lumovane-tray://localhost/#top", false},
        {"tray-panel", "lumovane-tray://localhost:8080/", false},
        {"tray-panel", "lumovane-tray://user@localhost/", false},
        {"tray-panel", "lumovane-tray://evil/", false},
        {"tray-panel", "https://lumovane-tray.localhost/", false},
        {"tray-panel", "http://lumovane-tray.localhost:80/x", false},
        {"tray-panel", "not a url", false},
        {"tray-panel-2", "lumovane-tray://localhost/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.url);
        auto checked = require_tray_panel_origin(c.label, c.url);
        EXPECT_EQ(static_cast<bool>(checked), c.admitted);
        if (!checked) {
            EXPECT_EQ(checked.error(), "Tray commands are only available from the owned tray panel.");
        }
    }
}

TEST(CallerGuards, UpdateWindowOrigin) {
    struct {
        const char* label;
        const char* url;
        bool admitted;
    } cases[] = {
        {"desktop-updater", "lumovane-update://localhost/software-update", true},
        {"desktop-updater", "http://lumovane-update.localhost:8080/software-update", true},
        {"desktop-updater", "lumovane-update://localhost/software-update?x=1", false},
        {"desktop-updater", "lumovane-update://localhost/software-update#", false},
        {"desktop-updater", "lumovane-update://localhost/app-icon.png", false},
        {"desktop-updater", "http://localhost/software-update", false},
        {"desktop-updater", "https://lumovane-update.localhost/software-update", false},
        {"desktop-updater", "", false},
        {"main", "lumovane-update://localhost/software-update", false},
        {"main", "http://127.0.0.1:4000/", false},
        {"Desktop-Updater", "lumovane-update://localhost/software-update", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.url);
        const platform::Status status = require_update_window_origin({c.label, c.url});
        EXPECT_EQ(status.ok(), c.admitted);
        if (!status.ok()) {
            EXPECT_EQ(status.error(), "Software Update actions are only available from the update window.");
        }
    }
}

}  // namespace
}  // namespace lumovane
