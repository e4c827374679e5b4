#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/url/url_pattern.h"

namespace lumovane {
namespace {

TEST(ShellPageUrl, OnlyTheExactPage) {
    struct {
        std::string url;
        bool exact;
    } cases[] = {
        {"lumovane-recovery://localhost/remote-runtime", true},
        {"lumovane-recovery://LOCALHOST/remote-runtime", false},  // an opaque host keeps its case
        {"lumovane-recovery://localhost/remote-runtime?", false},
        {"lumovane-recovery://localhost/remote-runtime?a=1", false},
        {"lumovane-recovery://localhost/remote-runtime#", false},
        {"lumovane-recovery://localhost/remote-runtime#top", false},
        {"lumovane-recovery://user@localhost/remote-runtime", false},
        {"lumovane-recovery://user:secret@localhost/remote-runtime", false},
        {"lumovane-recovery://:secret@localhost/remote-runtime", false},
        {"lumovane-recovery://localhost:8080/remote-runtime", false},
        {"lumovane-recovery://localhost/remote-runtime/", false},
        {"lumovane-recovery://localhost/other", false},
        {"lumovane-recovery://example.com/remote-runtime", false},
        {"lumovane-startup-error://localhost/remote-runtime", false},
        {"http://localhost/remote-runtime", false},
    };
    for (const auto& c : cases) {
        auto url = platform::url::parse(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(is_exact_shell_page(*url, kRecoveryPageUrl), c.exact) << c.url;
    }
}

TEST(ShellPageUrl, EveryShellPageMatchesItself) {
    for (std::string_view page : {kStartupLoadingPageUrl, kStartupErrorPageUrl, kRecoveryPageUrl}) {
        auto url = platform::url::parse(page);
        ASSERT_TRUE(url.ok()) << page;
        EXPECT_TRUE(is_exact_shell_page(*url, page)) << page;
    }
}

// Each page by its one address: the exact address on its own scheme, its
// network form where the page has one, and the near misses of each part.
TEST(ShellPageUrl, EachPageByItsAddress) {
    using P = ShellPage;
    struct {
        ShellPage page;
        const char* url;
        bool accepted;
    } cases[] = {
        {P::startup_error, "lumovane-startup-error://localhost/startup-error", true},
        {P::startup_error, "http://lumovane-startup-error.localhost/startup-error", false},
        {P::startup_error, "lumovane-startup-error://localhost:1/startup-error", false},
        {P::startup_error, "lumovane-startup-error://user@localhost/startup-error", false},
        {P::startup_error, "lumovane-startup-error://localhost/startup-error?", false},
        {P::startup_error, "lumovane-startup-error://localhost/", false},
        {P::startup_error, "lumovane-recovery://localhost/startup-error", false},

        {P::recovery, "lumovane-recovery://localhost/remote-runtime", true},
        {P::recovery, "http://lumovane-recovery.localhost/remote-runtime", true},
        {P::recovery, "http://lumovane-recovery.localhost:8080/remote-runtime", true},
        {P::recovery, "https://lumovane-recovery.localhost/remote-runtime", false},
        {P::recovery, "http://user@lumovane-recovery.localhost/remote-runtime", false},
        {P::recovery, "lumovane-recovery://localhost/remote-runtime#", false},
        {P::recovery, "lumovane-recovery://localhost/remote-runtime/", false},
        {P::recovery, "lumovane-recovery://127.0.0.1/remote-runtime", false},
        {P::recovery, "http://lumovane-recovery.localhost.example/remote-runtime", false},

        {P::tray_panel, "lumovane-tray://localhost/", true},
        {P::tray_panel, "http://lumovane-tray.localhost/", true},
        {P::tray_panel, "http://lumovane-tray.localhost:8080/", false},
        {P::tray_panel, "lumovane-tray://:secret@localhost/", false},
        {P::tray_panel, "lumovane-tray://localhost/?", false},
        {P::tray_panel, "lumovane-tray://localhost/panel", false},
        {P::tray_panel, "lumovane-update://localhost/", false},

        {P::update_window, "lumovane-update://localhost/software-update", true},
        {P::update_window, "http://lumovane-update.localhost/software-update", true},
        {P::update_window, "lumovane-update://localhost:9/software-update", true},
        {P::update_window, "lumovane-update://user@localhost/software-update", true},
        {P::update_window, "https://lumovane-update.localhost/software-update", false},
        {P::update_window, "lumovane-update://localhost/software-update#top", false},
        {P::update_window, "lumovane-update://localhost/app-icon.png", false},
        {P::update_window, "lumovane-update://lumovane-update.localhost/software-update", false},
    };
    for (const auto& c : cases) {
        auto url = platform::url::parse(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(is_shell_page(*url, c.page), c.accepted) << c.url;
    }
}

// The policy's grant to a page's commands admits the page wherever its check
// does at the default port.
TEST(ShellPageUrl, EveryPageIsGrantedWhereItIsAccepted) {
    for (ShellPage page :
         {ShellPage::startup_error, ShellPage::recovery, ShellPage::tray_panel, ShellPage::update_window}) {
        const ShellPageAddress& address = shell_page_address(page);
        EXPECT_EQ(address.page, page);
        const std::string own(address.url);
        std::vector<std::string> accepted = {own};
        if (address.network_form) {
            const std::string scheme = own.substr(0, own.find("://"));
            accepted.push_back("http://" + scheme + ".localhost" + own.substr(own.find("://localhost") + 12));
        }
        std::vector<platform::url::UrlPattern> grants;
        for (const std::string& pattern : shell_page_grant_patterns(page)) {
            auto compiled = platform::url::UrlPattern::compile(pattern);
            ASSERT_TRUE(compiled.ok()) << pattern << ": " << compiled.error();
            grants.push_back(std::move(compiled).value());
        }
        for (const std::string& text : accepted) {
            auto url = platform::url::parse(text);
            ASSERT_TRUE(url.ok()) << text;
            EXPECT_TRUE(is_shell_page(*url, page)) << text;
            EXPECT_TRUE(std::any_of(grants.begin(), grants.end(), [&](const auto& g) { return g.matches(*url); }))
                << text;
        }
    }
}

}  // namespace
}  // namespace lumovane
