#pragma once
// Settings and addresses the tests of runtime pages build their cases from.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/url/url.h"
#include "src/settings/runtime_config.h"

namespace lumovane::testing {

// The parsed address; a text that is no URL fails the test.
inline platform::url::Url url(std::string_view text) {
    auto parsed = platform::url::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? parsed.value() : platform::url::Url();
}

inline DesktopRuntimeConfig local_settings() { return DesktopRuntimeConfig{}; }

inline DesktopRuntimeConfig remote_settings(std::string base_url, std::string trusted_origin) {
    DesktopRuntimeConfig config;
    config.active_profile = RuntimeProfile::Remote;
    config.remote_server = RemoteServer{"Lab", std::move(base_url), std::move(trusted_origin)};
    return config;
}

}  // namespace lumovane::testing
