#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "src/window/caller_guards.h"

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
        {"main", "http://localhost:51883/settings?x=1#y", true},
        {"main", "https://127.0.0.1:51883/", true},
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
    const CommandCaller runtime_page{"main", "http://localhost:51883/workspace?tab=1"};
    struct {
        const char* name;
        platform::Status result;
        std::string expected;  // empty: passes
    } cases[] = {
        {"local, runtime page", require_local_runtime_window(runtime_page, 51883), ""},
        {"local, one port higher", require_local_runtime_window(runtime_page, 51882), local},
        {"local, no port yet", require_local_runtime_window(runtime_page, std::nullopt), local},
        {"local, tray window", require_local_runtime_window({"tray-panel", runtime_page.page_url}, 51883), local},
        {"updates, runtime page", require_local_runtime_for_updates(runtime_page, 51883), ""},
        {"updates, no port yet", require_local_runtime_for_updates(runtime_page, std::nullopt), updates},
        {"updates, remote page", require_local_runtime_for_updates({"main", "https://r.example/"}, 51883), updates},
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

}  // namespace
}  // namespace lumovane
