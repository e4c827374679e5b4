/*
 * Checks, with tables of addresses, which pages count as the current runtime's, the local
 * runtime's, the shell's own and the update window's. Each row holds an address with its expected
 * answers, and a loop feeds it to the rules under test. Where two rules overlap, one row goes
 * through both, so a change that moves them apart fails here. The tests share the port constant
 * and the URL and settings helpers but no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/access/page_origins.h"
#include "tests/support/runtime_settings.h"

namespace lumovane {
namespace {

using testing::local_settings;
using testing::remote_settings;
using testing::url;

// Passed as the local runtime's port in most rows. The links spell 51883 out as text, so a change
// here has to be made in them too.
constexpr uint16_t kPort = 51883;

TEST(RuntimePages, CurrentRuntime) {
    platform::Result<DesktopRuntimeConfig> broken = platform::make_error("expected value at line 1 column 1");
    struct Case {
        std::string link;
        // Held as a Result so that a row can carry either a configuration or the error above.
        platform::Result<DesktopRuntimeConfig> settings;
        // With no port the answer is no, even for an address that matches in another row.
        std::optional<uint16_t> port;
        bool expected;
    } cases[] = {
        {"http://127.0.0.1:51883/x", local_settings(), kPort, true},
        {"https://127.0.0.1:51883/x", local_settings(), kPort, true},
        {"http://localhost:51883/x", local_settings(), kPort, false},
        {"http://127.0.0.1/x", local_settings(), kPort, false},
        {"http://127.0.0.1:80/x", local_settings(), 80, true},
        {"http://127.0.0.1:51883/x", local_settings(), std::nullopt, false},
        {"ws://127.0.0.1:51883/x", local_settings(), kPort, false},
        {"http://127.0.0.1:51883/x", broken, kPort, true},
        {"https://lab.example.com:8443/a?b", remote_settings("https://lab.example.com:8443", "https://lab.example.com:8443"), kPort, true},
        {"http://lab.example.com:8443/a", remote_settings("https://lab.example.com:8443", "https://lab.example.com:8443"), kPort, false},
        {"https://lab.example.com/a", remote_settings("https://lab.example.com:8443", "https://lab.example.com:8443"), kPort, false},
        {"http://127.0.0.1:51883/x", remote_settings("https://lab.example.com:8443", "https://lab.example.com:8443"), kPort, false},
        {"https://lab.example.com:8443/a", remote_settings("https://lab.example.com:8443", "https://other.example.com"), kPort, false},
        {"https://lab.example.com/a", remote_settings("https://LAB.example.com/base", "https://lab.example.com"), kPort, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_current_runtime_url(url(c.link), c.settings, c.port), c.expected) << c.link;

    DesktopRuntimeConfig remote_without_server;
    remote_without_server.active_profile = RuntimeProfile::Remote;
    EXPECT_FALSE(is_current_runtime_url(url("http://127.0.0.1:51883/"), remote_without_server, kPort));
}

// The guards, the navigation and the sign-in all ask one rule whether a page
// is the local runtime's. The navigation and the sign-in know the runtime by
// its address only; the guards also by the name "localhost", which the
// runtime's capability grants. Apart from that name they never disagree, or a
// page could be loaded that its own commands refuse (or the reverse).
TEST(RuntimePages, OneRuleForTheLocalRuntimePage) {
    // The two columns differ in the localhost rows alone. Hosts are compared whole, so
    // 127.0.0.1.nip.io does not pass on its prefix, and a user name before the host does not
    // change the answer.
    const struct {
        const char* link;
        bool guards;      // is_local_runtime_page
        bool navigation;  // is_current_runtime_url with the local profile
    } cases[] = {
        {"http://127.0.0.1:51883/", true, true},
        {"https://127.0.0.1:51883/settings?x=1#y", true, true},
        {"http://user@127.0.0.1:51883/", true, true},
        {"http://localhost:51883/", true, false},
        {"https://localhost:51883/workspace", true, false},
        {"http://LOCALHOST:51883/", true, false},
        {"http://localhost:51884/", false, false},
        {"http://127.0.0.1:51884/", false, false},
        {"http://127.0.0.2:51883/", false, false},
        {"http://[::1]:51883/", false, false},
        {"http://127.0.0.1.nip.io:51883/", false, false},
        {"http://localhost.nip.io:51883/", false, false},
        {"ws://127.0.0.1:51883/", false, false},
        {"lumovane-startup-error://localhost/startup-error", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // This form takes the window label and the address as text, and must agree with the parsed
        // form that follows.
        EXPECT_EQ(is_local_runtime_page("main", c.link, kPort), c.guards);
        EXPECT_EQ(is_local_runtime_url(url(c.link), kPort, LocalRuntimeHosts::AddressOrName), c.guards);
        EXPECT_EQ(is_local_runtime_url(url(c.link), kPort), c.navigation);
        EXPECT_EQ(is_current_runtime_url(url(c.link), local_settings(), kPort), c.navigation);
    }
    // An unknown port matches no page, even at the right address.
    EXPECT_FALSE(is_local_runtime_url(url("http://127.0.0.1:51883/"), std::nullopt));
}

// Main window pages must match exactly: loading passes, but loading?x and localhost:1/loading do
// not. The two answers are independent, and the recovery page in its http form is the one row
// where both are true.
TEST(ShellPages, MainWindowPagesAndNetworkForms) {
    struct Case {
        const char* link;
        bool main_page;
        // True for http or https hosts made of lumovane-, a non-empty name and .localhost, with or
        // without a final dot. The path plays no part, and lumovane-x.localhost.example fails
        // because .localhost must end the host.
        bool network_form;
    } cases[] = {
        {"lumovane-startup://localhost/loading", true, false},
        {"lumovane-startup-error://localhost/startup-error", true, false},
        {"lumovane-recovery://localhost/remote-runtime", true, false},
        {"http://lumovane-recovery.localhost/remote-runtime", true, true},
        {"lumovane-startup://localhost/loading?x", false, false},
        {"lumovane-startup://localhost:1/loading", false, false},
        {"lumovane-startup-error://localhost/other", false, false},
        {"http://lumovane-startup.localhost/loading", false, true},
        {"https://lumovane-tray.localhost./", false, true},
        {"http://lumovane-.localhost/", false, false},
        {"http://lumovane-x.localhost.example/", false, false},
        {"lumovane-update://lumovane-update.localhost/", false, false},
        {"http://127.0.0.1:51883/", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(is_shell_main_page_url(url(c.link)), c.main_page);
        EXPECT_EQ(is_shell_page_network_form(url(c.link)), c.network_form);
    }
}

// A port is ignored here, unlike for the main window's pages. A query or fragment mark refuses the
// address even with nothing after it, as software-update? shows.
TEST(ShellPages, UpdateWindowAddresses) {
    struct Case {
        const char* link;
        // The one path asked about; the address of the other update page does not match it.
        std::string_view path;
        bool expected;
    } cases[] = {
        {"lumovane-update://localhost/software-update", "/software-update", true},
        {"lumovane-update://localhost:9/software-update", "/software-update", true},
        {"http://lumovane-update.localhost:8080/app-icon.png", "/app-icon.png", true},
        {"lumovane-update://localhost/software-update", "/app-icon.png", false},
        {"lumovane-update://localhost/software-update?", "/software-update", false},
        {"lumovane-update://localhost/software-update#x", "/software-update", false},
        {"https://lumovane-update.localhost/software-update", "/software-update", false},
        {"lumovane-update://other/software-update", "/software-update", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_update_page_url(url(c.link), c.path), c.expected) << c.link;
}

// Navigation is narrower than is_update_page_url: the http form is denied here, although that
// function accepts it for the icon. A port is still ignored.
TEST(UpdateWindowNavigation, OnlyItsPageAndIcon) {
    constexpr auto allow = NavigationDecision::allow;
    constexpr auto deny = NavigationDecision::deny;
    struct Case {
        std::string_view link;
        NavigationDecision decision;
    } cases[] = {
        {"lumovane-update://localhost/software-update", allow},
        {"lumovane-update://localhost/app-icon.png", allow},
        {"lumovane-update://localhost:1/app-icon.png", allow},
        {"lumovane-update://localhost/software-update?x=1", deny},
        {"lumovane-update://localhost/software-update#", deny},
        {"lumovane-update://localhost/", deny},
        {"lumovane-update://other/software-update", deny},
        {"http://lumovane-update.localhost/software-update", deny},
        {"https://download.lumovane.com/desktop/stable/latest.json", deny},
        {"lumovane-recovery://localhost/remote-runtime", deny},
        {"", deny},
    };
    for (const auto& c : cases) {
        // Text that is no URL reaches the window as no address, and is denied.
        auto url = platform::url::parse(c.link);
        EXPECT_EQ(url ? decide_update_window_navigation(*url) : deny, c.decision) << c.link;
    }
    // The function takes no address, so no link can open a second window from the update window.
    EXPECT_EQ(decide_update_window_new_window(), deny);
}

}  // namespace
}  // namespace lumovane
