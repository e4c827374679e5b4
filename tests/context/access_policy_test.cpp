#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "context/access_policy.h"
#include "src/access/runtime_capabilities.h"
#include "src/commands/command_table.h"

namespace lumovane {
namespace {

using Strings = std::vector<std::string>;

std::unique_ptr<AccessPolicy> make_policy() {
    auto policy = AccessPolicy::create_builtin(shell_page_commands());
    EXPECT_TRUE(policy.ok()) << policy.error();
    return std::move(policy).value();
}

struct Call {
    const char* key;
    const char* window;
    const char* url;
    bool admitted;
};

void expect_calls(const AccessPolicy& policy, const std::vector<Call>& calls) {
    for (const auto& call : calls) {
        auto refusal = policy.check(call.key, call.window, call.url);
        if (call.admitted) {
            EXPECT_FALSE(refusal.has_value()) << call.key << " from " << call.window << " on " << call.url;
        } else {
            EXPECT_EQ(refusal, refusal_text(call.key)) << call.key << " from " << call.window << " on " << call.url;
        }
    }
}

// A snapshot of the whole allowed table, for "nothing changed" checks.
std::vector<std::pair<std::string, size_t>> table_shape(const AccessPolicy& policy) {
    std::vector<std::pair<std::string, size_t>> shape;
    for (const auto& key : policy.allowed_command_keys()) shape.emplace_back(key, policy.allowed_grants(key).size());
    return shape;
}

TEST(AccessPolicy, RefusalText) {
    EXPECT_EQ(refusal_text("desktop_tray_refresh"), "Command desktop_tray_refresh not allowed by ACL");
    EXPECT_EQ(refusal_text("plugin:window|hide"), "Command plugin:window|hide not allowed by ACL");
}

TEST(AccessPolicy, BuiltinTable) {
    auto policy = make_policy();
    EXPECT_TRUE(policy->application_commands_checked());
    std::vector<std::pair<std::string, size_t>> expected = {
        {"desktop_archive_and_reset_data", 5},
        {"desktop_runtime_open_local_settings_modal", 5},
        {"desktop_runtime_retry_remote", 5},
        {"desktop_runtime_use_local_now", 5},
        {"desktop_tray_fit", 3},
        {"desktop_tray_refresh", 3},
        {"desktop_update_window_cancel", 3},
        {"desktop_update_window_check_now", 3},
        {"desktop_update_window_install_ready", 3},
        {"desktop_update_window_status", 3},
        {"plugin:local-runtime|restart", 5},
        {"plugin:window|close", 3},
        {"plugin:window|hide", 3},
    };
    EXPECT_EQ(table_shape(*policy), expected);

    struct {
        const char* key;
        const char* window;
        std::vector<std::string> urls;
    } groups[] = {
        {"desktop_archive_and_reset_data", "main",
         {"lumovane-startup-error://localhost", "lumovane-startup-error://localhost/*",
          "http://lumovane-startup-error.localhost", "http://lumovane-startup-error.localhost/*"}},
        {"desktop_runtime_retry_remote", "main",
         {"lumovane-recovery://localhost", "lumovane-recovery://localhost/*", "http://lumovane-recovery.localhost",
          "http://lumovane-recovery.localhost/*"}},
        {"plugin:local-runtime|restart", "main",
         {"lumovane-startup-error://localhost", "lumovane-startup-error://localhost/*",
          "http://lumovane-startup-error.localhost", "http://lumovane-startup-error.localhost/*"}},
        {"plugin:window|hide", "tray-panel", {"lumovane-tray://localhost/", "http://lumovane-tray.localhost/"}},
        {"plugin:window|close", "desktop-updater",
         {"lumovane-update://localhost/software-update", "http://lumovane-update.localhost/software-update"}},
    };
    for (const auto& group : groups) {
        auto grants = policy->allowed_grants(group.key);
        ASSERT_EQ(grants.size(), group.urls.size() + 1) << group.key;
        EXPECT_TRUE(grants[0].local);
        for (size_t i = 0; i < grants.size(); ++i) {
            EXPECT_EQ(grants[i].windows, std::vector<std::string>{group.window});
            EXPECT_TRUE(grants[i].webviews.empty());
            if (i > 0) {
                EXPECT_FALSE(grants[i].local);
                EXPECT_EQ(grants[i].url_pattern, group.urls[i - 1]);
            }
        }
    }
    EXPECT_TRUE(policy->denied_grants("desktop_tray_fit").empty());
}

TEST(AccessPolicy, ShellPages) {
    auto policy = make_policy();
    expect_calls(*policy, {
        {"desktop_tray_refresh", "tray-panel", "lumovane-tray://localhost/", true},
        {"desktop_tray_refresh", "tray-panel", "http://lumovane-tray.localhost/other/path?q=1#f", true},
        {"desktop_tray_fit", "tray-panel", "lumovane-tray://localhost/", true},
        {"plugin:window|hide", "tray-panel", "lumovane-tray://localhost/", true},
        {"desktop_tray_refresh", "main", "lumovane-tray://localhost/", false},
        {"desktop_tray_refresh", "tray-panel", "http://lumovane-tray.localhost:8080/", false},
        {"desktop_tray_refresh", "tray-panel", "https://lumovane-tray.localhost/", false},
        {"plugin:window|close", "tray-panel", "lumovane-tray://localhost/", false},

        {"plugin:window|close", "desktop-updater", "lumovane-update://localhost/software-update?lang=de", true},
        {"desktop_update_window_status", "desktop-updater",
         "http://lumovane-update.localhost/software-update#top", true},
        {"plugin:window|close", "desktop-updater", "lumovane-update://localhost/app-icon.png", false},
        {"plugin:window|close", "desktop-updater", "lumovane-update://localhost/software-update/x", false},
        {"plugin:window|hide", "desktop-updater", "lumovane-update://localhost/software-update", false},
        {"desktop_update_status", "desktop-updater", "lumovane-update://localhost/software-update", false},

        {"desktop_archive_and_reset_data", "main", "lumovane-startup-error://localhost/startup-error", true},
        {"desktop_archive_and_reset_data", "main", "http://lumovane-startup-error.localhost/", true},
        {"desktop_archive_and_reset_data", "main", "lumovane-recovery://localhost/remote-runtime", false},
        {"desktop_archive_and_reset_data", "main", "http://127.0.0.1:51883/", false},
        {"plugin:local-runtime|restart", "main", "lumovane-startup-error://localhost/startup-error", true},
        {"plugin:local-runtime|restart", "main", "http://127.0.0.1:51883/", false},
        {"plugin:local-runtime|restart", "main", "lumovane-recovery://localhost/remote-runtime", false},
        {"plugin:local-runtime|restart", "tray-panel", "lumovane-startup-error://localhost/startup-error", false},
        {"desktop_runtime_retry_remote", "main", "lumovane-recovery://localhost/remote-runtime", true},
        {"desktop_runtime_use_local_now", "main", "http://lumovane-recovery.localhost/remote-runtime", true},
        {"desktop_runtime_retry_remote", "tray-panel", "lumovane-recovery://localhost/remote-runtime", false},

        {"desktop_shell_preferences", "main", "http://127.0.0.1:51883/", false},
        {"desktop_shell_preferences", "tray-panel", "lumovane-tray://localhost/", false},
        {"desktop_tray_refersh", "tray-panel", "lumovane-tray://localhost/", false},
        {"plugin:window|start_dragging", "main", "http://127.0.0.1:51883/", false},
        {"desktop_tray_refresh", "tray-panel", "not a url", false},
        {"desktop_tray_refresh", "tray-panel", "", false},
    });
}

// The policy keeps the parse of its latest page URLs. A decision must rest
// on the call's own URL and the grants in force, never on an earlier call:
// each row runs on one policy that has seen every row before it (two passes,
// more distinct URLs than the policy keeps, URLs one character apart) and on
// a fresh policy, and both must give the row's answer.
TEST(AccessPolicy, KeptPageUrlsNeverDecideAnotherCall) {
    const std::vector<Call> rows = {
        {"desktop_tray_refresh", "tray-panel", "lumovane-tray://localhost/", true},
        {"desktop_tray_refresh", "tray-panel", "lumovane-tray://localhosts/", false},
        {"desktop_tray_refresh", "tray-panel", "lumovane-trays://localhost/", false},
        {"desktop_tray_refresh", "tray-panel", "http://lumovane-tray.localhost/", true},
        {"desktop_tray_refresh", "tray-panel", "http://lumovane-tray.localhost:8080/", false},
        {"desktop_tray_refresh", "tray-panel", "https://lumovane-tray.localhost/", false},
        {"desktop_tray_refresh", "main", "lumovane-tray://localhost/", false},
        {"plugin:window|close", "desktop-updater", "lumovane-update://localhost/software-update", true},
        {"plugin:window|close", "desktop-updater", "lumovane-update://localhost/software-update/x", false},
        {"plugin:window|close", "tray-panel", "lumovane-update://localhost/software-update", false},
        {"desktop_runtime_retry_remote", "main", "lumovane-recovery://localhost/remote-runtime", true},
        {"desktop_runtime_retry_remote", "main", "lumovane-recover://localhost/remote-runtime", false},
        {"desktop_tray_refresh", "tray-panel", "not a url", false},
        {"desktop_tray_refresh", "tray-panel", "", false},
        {"desktop_tray_fit", "tray-panel", "lumovane-tray://localhost/", true},
        {"desktop_shell_preferences", "main", "https://mqtt.example.com/workspace/7", false},
    };
    auto kept = make_policy();
    for (int pass = 0; pass < 2; ++pass) {
        for (const Call& row : rows) {
            SCOPED_TRACE(testing::Message() << "pass " << pass);
            expect_calls(*kept, {row});
            expect_calls(*make_policy(), {row});
        }
    }

    // A grant added later admits a page whose URL the policy already holds.
    ASSERT_TRUE(kept->add_capability(remote_runtime_capability("https://mqtt.example.com")).ok());
    expect_calls(*kept, {
        {"desktop_shell_preferences", "main", "https://mqtt.example.com/workspace/7", true},
        {"desktop_shell_preferences", "main", "https://mqtt.example.org/workspace/7", false},
        {"desktop_shell_preferences", "main", "https://mqtt.example.com/workspace/7", true},
        {"desktop_tray_refresh", "tray-panel", "lumovane-tray://localhost/", true},
    });
}

TEST(AccessPolicy, LocalRuntimeCapability) {
    auto policy = make_policy();
    ASSERT_TRUE(policy->add_capability(local_runtime_capability(51883)).ok());
    expect_calls(*policy, {
        {"desktop_shell_preferences", "main", "http://127.0.0.1:51883/", true},
        {"desktop_shell_preferences", "main", "http://localhost:51883/settings?tab=2", true},
        {"desktop_shell_set_app_icon", "main", "http://127.0.0.1:51883", true},
        {"desktop_update_open_window", "main", "http://127.0.0.1:51883/", true},
        {"desktop_notification_show", "main", "http://127.0.0.1:51883/", true},
        {"desktop_runtime_save_remote", "main", "http://127.0.0.1:51883/", true},
        {"desktop_workspace_actionable", "main", "http://127.0.0.1:51883/", true},
        {"plugin:window|start_dragging", "main", "http://127.0.0.1:51883/", true},
        {"plugin:autostart|enable", "main", "http://127.0.0.1:51883/", true},
        {"plugin:autostart|is_enabled", "main", "http://127.0.0.1:51883/", true},
        {"plugin:clipboard-manager|write_text", "main", "http://127.0.0.1:51883/", true},
        {"plugin:path|join", "main", "http://127.0.0.1:51883/", true},
        {"plugin:event|listen", "main", "http://127.0.0.1:51883/", true},
        {"plugin:app|version", "main", "http://127.0.0.1:51883/", true},
        {"plugin:window|is_visible", "main", "http://127.0.0.1:51883/", true},

        {"plugin:window|start_dragging", "main", "http://127.0.0.1:51884/", false},
        {"desktop_shell_preferences", "main", "http://127.0.0.1:51884/", false},
        {"desktop_shell_preferences", "tray-panel", "http://127.0.0.1:51883/", false},
        {"desktop_shell_preferences", "main", "https://127.0.0.1:51883/", false},
        {"desktop_archive_and_reset_data", "main", "http://127.0.0.1:51883/", false},
        {"desktop_runtime_retry_remote", "main", "http://127.0.0.1:51883/", false},
        {"desktop_tray_refresh", "main", "http://127.0.0.1:51883/", false},
        {"desktop_update_window_status", "main", "http://127.0.0.1:51883/", false},
        {"plugin:clipboard-manager|read_text", "main", "http://127.0.0.1:51883/", false},
        {"plugin:window|close", "main", "http://127.0.0.1:51883/", false},
        {"plugin:global-shortcut|register", "main", "http://127.0.0.1:51883/", false},
    });
}

TEST(AccessPolicy, CredentialRecoveryCapability) {
    auto policy = make_policy();
    const char* page = "http://127.0.0.1:51883/recovery";
    expect_calls(*policy, {{"desktop_archive_and_reset_data", "main", page, false}});
    ASSERT_TRUE(policy->add_capability(credential_recovery_capability(51883)).ok());
    expect_calls(*policy, {
        {"desktop_archive_and_reset_data", "main", page, true},
        {"desktop_archive_and_reset_data", "main", "http://localhost:51883/", true},
        {"desktop_archive_and_reset_data", "main", "http://127.0.0.1:40000/", false},
        {"desktop_shell_preferences", "main", page, false},
    });
    // Four remote grants appended after the five built-in ones.
    auto grants = policy->allowed_grants("desktop_archive_and_reset_data");
    ASSERT_EQ(grants.size(), 9u);
    EXPECT_EQ(grants[5].url_pattern, "http://127.0.0.1:51883");
    EXPECT_EQ(grants[8].url_pattern, "http://localhost:51883/*");
}

TEST(AccessPolicy, RemoteRuntimeCapabilityAddedTwice) {
    auto policy = make_policy();
    const std::vector<Call> calls = {
        {"desktop_shell_preferences", "main", "https://mqtt.example.com/", true},
        {"desktop_update_status", "main", "https://mqtt.example.com:8443/x", false},
        {"desktop_update_status", "main", "https://mqtt.example.com/workspace/1", true},
        {"plugin:window|start_dragging", "main", "https://mqtt.example.com/", true},
        {"plugin:window|title", "main", "https://mqtt.example.com/", true},
        {"plugin:app|name", "main", "https://mqtt.example.com/", true},
        {"plugin:path|join", "main", "https://mqtt.example.com/", false},
        {"plugin:autostart|enable", "main", "https://mqtt.example.com/", false},
        {"plugin:clipboard-manager|write_text", "main", "https://mqtt.example.com/", false},
        {"desktop_workspace_actionable", "main", "https://mqtt.example.com/", false},
        {"desktop_shell_preferences", "main", "http://mqtt.example.com/", false},
        {"desktop_shell_preferences", "main", "https://mqtt.example.com.evil.test/", false},
        {"desktop_shell_preferences", "desktop-updater", "https://mqtt.example.com/", false},
    };
    ASSERT_TRUE(policy->add_capability(remote_runtime_capability("https://mqtt.example.com")).ok());
    expect_calls(*policy, calls);
    size_t grants_once = policy->allowed_grants("desktop_shell_preferences").size();
    ASSERT_TRUE(policy->add_capability(remote_runtime_capability("https://mqtt.example.com")).ok());
    expect_calls(*policy, calls);
    EXPECT_EQ(policy->allowed_grants("desktop_shell_preferences").size(), 2 * grants_once);
}

TEST(AccessPolicy, FailedAdditionChangesNothing) {
    auto policy = make_policy();
    auto before = table_shape(*policy);
    auto capability = [](Strings permissions, Strings urls = {"http://127.0.0.1:51883"}) {
        return Capability{.identifier = "x", .urls = std::move(urls), .windows = {"main"},
                          .permissions = std::move(permissions)};
    };
    struct {
        Capability capability;
        const char* error_part;
    } cases[] = {
        // An unknown set fails the whole record, its valid permissions too.
        {capability({"desktop-shell", "desktop-missing"}), "desktop-missing"},
        {capability({"core:nowhere:allow-close"}), "core:nowhere"},
        {capability({"core:window:allow-fly"}), "allow-fly"},
        {capability({"desktop-shell"}, {"http://a.test/:id"}), "http://a.test/:id"},
        {capability({"desktop-shell"}, {"not a pattern"}), "not a pattern"},
    };
    for (const auto& c : cases) {
        auto status = policy->add_capability(c.capability);
        ASSERT_FALSE(status.ok()) << c.error_part;
        EXPECT_TRUE(status.error().starts_with("capability \"x\": ")) << status.error();
        EXPECT_NE(status.error().find(c.error_part), std::string::npos) << c.error_part << " -> " << status.error();
    }
    EXPECT_EQ(table_shape(*policy), before);
    expect_calls(*policy, {{"desktop_shell_preferences", "main", "http://127.0.0.1:51883/", false}});
}

TEST(AccessPolicy, UnreadableCapabilityText) {
    const std::string valid_tail =
        R"(,"remote":{"urls":["http://127.0.0.1:51883"]},"windows":["main"]})";
    struct {
        std::string text;
        const char* error_part;
    } cases[] = {
        {R"({"identifier":"x"})" + valid_tail, "permissions"},
        {R"({"permissions":["desktop-shell"])" + valid_tail, "identifier"},
        {R"({"identifier":"x","permissions":"desktop-shell"})", "invalid type"},
        {R"({"identifier":"x","local":"yes","permissions":[]})", "invalid type"},
        {R"({"identifier":"x","permissions":[],"platforms":["plan9"]})", "plan9"},
        {R"({"identifier":"x","permissions":[],"permissions":[]})", "duplicate"},
        {"", "EOF"},
        {"[", "EOF"},
        {R"({"identifier":"x","permissions":[]} trailing)", "trailing"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_capability(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_TRUE(parsed.error().starts_with("invalid capability: ")) << parsed.error();
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << c.text << " -> " << parsed.error();
    }
}

TEST(AccessPolicy, CapabilityText) {
    struct {
        const char* text;
        Capability expected;
    } cases[] = {
        {R"({"identifier":"side","permissions":["allow-desktop-update-status"],)"
         R"("remote":{"urls":["https://side.test"]},"webviews":["side-*"]})",
         {.identifier = "side", .urls = {"https://side.test"}, .webviews = {"side-*"},
          .permissions = {"allow-desktop-update-status"}}},
        // Unknown members are ignored; the platforms keep their order.
        {R"({"identifier":"linux","description":"d","permissions":["allow-desktop-save-export"],)"
         R"("platforms":["macOS","linux","windows","android","iOS"],"remote":{"urls":["https://linux.test"]},)"
         R"("windows":["main"],"unknown":{"ignored":[1,2]}})",
         {.identifier = "linux", .description = "d", .urls = {"https://linux.test"}, .windows = {"main"},
          .permissions = {"allow-desktop-save-export"},
          .platforms = std::vector<CapabilityPlatform>{CapabilityPlatform::os_macos, CapabilityPlatform::os_linux,
                                                       CapabilityPlatform::os_windows, CapabilityPlatform::os_android,
                                                       CapabilityPlatform::os_ios}}},
        {R"({"identifier":"own","local":true,"permissions":[],"platforms":[]})",
         {.identifier = "own", .local = true, .platforms = std::vector<CapabilityPlatform>{}}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_capability(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << " -> " << parsed.error();
        EXPECT_TRUE(*parsed == c.expected) << c.text;
    }
}

TEST(AccessPolicy, RecordVariants) {
    auto policy = make_policy();
    // Webview patterns admit by the webview label; window patterns are globs.
    ASSERT_TRUE(policy->add_capability({.identifier = "side", .urls = {"https://side.test"}, .webviews = {"side-*"},
                                        .permissions = {"allow-desktop-update-status"}}).ok());
    ASSERT_TRUE(policy->add_capability({.identifier = "glob", .urls = {"https://glob.test/*"}, .windows = {"win-[0-9]"},
                                        .permissions = {"allow-desktop-runtime-profile"}}).ok());
    // A record for another platform grants nothing here.
    ASSERT_TRUE(policy->add_capability({.identifier = "mac", .urls = {"https://mac.test"}, .windows = {"main"},
                                        .permissions = {"desktop-shell"},
                                        .platforms = std::vector{CapabilityPlatform::os_macos}}).ok());
    ASSERT_TRUE(policy->add_capability(
        {.identifier = "linux", .urls = {"https://linux.test"}, .windows = {"main"},
         .permissions = {"allow-desktop-save-export"},
         .platforms = std::vector{CapabilityPlatform::os_macos, CapabilityPlatform::os_linux}}).ok());

    EXPECT_FALSE(policy->check("desktop_update_status", "main", "side-1", "https://side.test/").has_value());
    EXPECT_TRUE(policy->check("desktop_update_status", "main", "main", "https://side.test/").has_value());
    expect_calls(*policy, {
        {"desktop_runtime_profile", "win-7", "https://glob.test/a", true},
        {"desktop_runtime_profile", "win-77", "https://glob.test/a", false},
        {"desktop_shell_preferences", "main", "https://mac.test/", false},
        {"desktop_save_export", "main", "https://linux.test/", true},
    });
    EXPECT_TRUE(policy->allowed_grants("desktop_shell_preferences").empty());
}

TEST(AccessPolicy, LocalGrantsAndDenials) {
    auto policy = make_policy();
    // A local grant admits nothing: the shell serves no content of its own.
    ASSERT_TRUE(policy->add_capability({.identifier = "own", .local = true, .windows = {"main"},
                                        .permissions = {"allow-desktop-update-status"}}).ok());
    auto grants = policy->allowed_grants("desktop_update_status");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_TRUE(grants[0].local);
    expect_calls(*policy, {{"desktop_update_status", "main", "http://127.0.0.1:51883/", false}});

    // A deny permission refuses its command where its capability matches,
    // also against a grant there, and nowhere else.
    ASSERT_TRUE(policy->add_capability({.identifier = "grant", .urls = {"https://elsewhere.test/*"},
                                        .windows = {"other", "second"},
                                        .permissions = {"allow-desktop-tray-fit", "allow-desktop-update-status"}}).ok());
    ASSERT_TRUE(policy->add_capability({.identifier = "deny", .urls = {"https://elsewhere.test/*"},
                                        .windows = {"other"}, .permissions = {"deny-desktop-tray-fit"}}).ok());
    EXPECT_EQ(policy->denied_grants("desktop_tray_fit").size(), 1u);
    expect_calls(*policy, {
        {"desktop_tray_fit", "other", "https://elsewhere.test/page", false},
        {"desktop_update_status", "other", "https://elsewhere.test/page", true},
        {"desktop_tray_fit", "second", "https://elsewhere.test/page", true},
        {"desktop_tray_fit", "tray-panel", "lumovane-tray://localhost/", true},
        {"desktop_tray_refresh", "tray-panel", "lumovane-tray://localhost/", true},
    });
}

TEST(AccessPolicy, ConcurrentAdditionsAndChecks) {
    auto policy = make_policy();
    constexpr int kThreads = 4;
    constexpr int kAdditions = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&policy, t] {
            for (int i = 0; i < kAdditions; ++i) {
                auto port = static_cast<uint16_t>(40000 + t * kAdditions + i);
                EXPECT_TRUE(policy->add_capability(local_runtime_capability(port)).ok());
                EXPECT_FALSE(policy->check("desktop_shell_preferences", "main",
                                           "http://127.0.0.1:" + std::to_string(port) + "/")
                                 .has_value());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(policy->allowed_grants("desktop_shell_preferences").size(), 4u * kThreads * kAdditions);
}

}  // namespace
}  // namespace lumovane
