#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "context/app_context.h"
#include "platform/json/json_writer.h"

namespace lumovane {
namespace {

const AppContext& context() {
    static const AppContext built = generate_app_context({});
    return built;
}

TEST(AppContext, IdentityAndPackage) {
    const auto& c = context();
    EXPECT_EQ(c.config.product_name, "Lumovane");
    EXPECT_EQ(c.config.version, "1.5.0");
    EXPECT_EQ(c.config.identifier, "com.lumovane.desktop");
    EXPECT_FALSE(c.config.main_binary_name.has_value());

    EXPECT_EQ(c.package.name, "Lumovane");
    EXPECT_EQ(c.package.package_name, "lumovane-desktop");
    EXPECT_NE(c.package.package_name, c.config.product_name);
    EXPECT_EQ(c.package.description, "Desktop shell for Lumovane");
    EXPECT_TRUE(c.package.authors.empty());
    EXPECT_EQ(c.package.version, platform::semver::parse("1.5.0").value());
    EXPECT_GT(c.package.version, platform::semver::parse("1.4.9").value());
    EXPECT_EQ(c.package.version.to_string(), "1.5.0");
}

TEST(AppContext, SectionsAtTheirDefaults) {
    const auto& c = context();
    EXPECT_EQ(c.config.app.declared_windows, 0u);
    EXPECT_FALSE(c.config.app.declares_tray_icon || c.config.app.global_api_object ||
                 c.config.app.identifier_as_toolkit_app_id || c.config.app.macos_private_api);
    EXPECT_FALSE(c.config.security.content_security_policy || c.config.security.dev_content_security_policy ||
                 c.config.security.extra_headers || c.config.security.freeze_prototype);
    EXPECT_TRUE(c.config.security.capabilities.empty());
    EXPECT_TRUE(c.config.security.asset_protocol_scope.empty());
    EXPECT_FALSE(c.config.build.frontend_dist || c.config.build.dev_url);
    EXPECT_EQ(c.config.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                               "icons/128x128@2x.png", "icons/icon.icns"}));
    EXPECT_EQ(c.config.bundle.license_file, "legal/EULA-DMG.rtf");
    EXPECT_FALSE(c.config.bundle.publisher || c.config.bundle.homepage || c.config.bundle.license);
    EXPECT_FALSE(c.app_icon || c.tray_icon);
    EXPECT_TRUE(c.service_page_scripts.empty());
    ASSERT_NE(c.access_policy, nullptr);
}

TEST(AppContext, ServiceSettings) {
    const auto& plugins = context().config.plugins;
    ASSERT_EQ(plugins.size(), 2u);
    EXPECT_EQ(platform::json::write_compact(plugins.at("deep-link")), R"({"desktop":{"schemes":["lumovane"]}})");

    const auto& updater = plugins.at("updater");
    ASSERT_EQ(updater.size(), 2u);
    const platform::json::Value* endpoints = updater.find("endpoints");
    ASSERT_TRUE(endpoints != nullptr && endpoints->is_array());
    ASSERT_EQ(endpoints->size(), 1u);
    ASSERT_TRUE((*endpoints->as_array())[0].is_string());
    std::string endpoint = *(*endpoints->as_array())[0].as_string();
    EXPECT_EQ(endpoint.size(), 56u);
    EXPECT_EQ(endpoint, "https://download.lumovane.com/desktop/stable/latest.json");
    EXPECT_EQ(endpoint, update_endpoint());

    // The key is the Base64 text of a two-line minisign public-key file whose
    // key line holds the Ed25519 algorithm tag, an 8-byte id and 32 key bytes.
    ASSERT_TRUE(updater.find("pubkey") != nullptr && updater.find("pubkey")->is_string());
    std::string pubkey = *updater.find("pubkey")->as_string();
    EXPECT_EQ(pubkey, updater_public_key());
    ASSERT_EQ(pubkey.size(), 152u);
    gsize length = 0;
    guchar* decoded = g_base64_decode(pubkey.c_str(), &length);
    std::string file(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    size_t newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_TRUE(file.starts_with("untrusted comment: "));
    std::string key_line = file.substr(newline + 1);
    ASSERT_TRUE(key_line.ends_with("\n"));
    key_line.pop_back();
    guchar* key = g_base64_decode(key_line.c_str(), &length);
    EXPECT_EQ(length, 42u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key), 2), "Ed");
    g_free(key);
}

TEST(AppContext, EmptyAssetsAndDefaultIcon) {
    const auto& c = context();
    EXPECT_EQ(c.assets.size(), 0u);
    for (const char* path : {"/", "index.html", "/index.html", "/assets/app.js", ""})
        EXPECT_FALSE(c.assets.get(path).has_value()) << path;

    const RgbaImage& icon = c.default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>(y * 32 + x) * 4 + 3]; };
    // Transparent corners and border, opaque body, partly covered rounded edge.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(2, 2), 0);
    EXPECT_EQ(alpha(16, 16), 255);
    EXPECT_EQ(alpha(2, 16), 255);
    EXPECT_EQ(alpha(16, 29), 255);
    EXPECT_EQ(alpha(16, 30), 0);
    EXPECT_GT(alpha(3, 4), 0);
    EXPECT_LT(alpha(3, 4), 255);
    EXPECT_EQ(alpha(3, 4), alpha(28, 27));
    // The icon is the same constant data in every context.
    EXPECT_EQ(generate_app_context({}).default_window_icon.rgba.data(), icon.rgba.data());
}

}  // namespace
}  // namespace lumovane
