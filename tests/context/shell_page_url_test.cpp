#include <gtest/gtest.h>

#include <string>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"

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

}  // namespace
}  // namespace lumovane
