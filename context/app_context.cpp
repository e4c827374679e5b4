/*
 * Fills one AppContext from compiled-in constants, in a single pass that throws when a constant
 * turns out unusable. The update settings come through three getters that share build_setting,
 * which picks between a compiled-in value and, in test-hook builds, an environment variable.
 * generate_app_context copies the endpoint and public key into the updater settings, then parses
 * the version and creates the access policy, and returns only once both have succeeded.
 */
#include "context/app_context.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "context/app_identity.h"
#include "context/default_window_icon.h"

namespace lumovane {

namespace {

// Test builds let end-to-end tests point the real binary at a feed of their
// own, signed with a key made at test time.
std::string build_setting([[maybe_unused]] const char* test_variable, const char* built_in) {
#ifdef LUMOVANE_TEST_HOOKS
    // Only an unset variable falls through to the built-in value; one set to empty text is used as
    // it is.
    if (const char* value = std::getenv(test_variable); value != nullptr) return value;
#endif
    return built_in;
}

}  // namespace

std::string_view update_endpoint() {
    // The static is filled on the first call and kept until exit, so the returned view stays valid
    // and later changes to the environment have no effect.
    static const std::string value = build_setting("LUMOVANE_TEST_UPDATER_ENDPOINT", LUMOVANE_UPDATER_ENDPOINT);
    return value;
}

std::string_view updater_extra_ca_file() {
    static const std::string value = build_setting("LUMOVANE_TEST_UPDATER_CA_FILE", LUMOVANE_UPDATER_EXTRA_CA_FILE);
    return value;
}

std::string_view updater_public_key() {
    static const std::string value = build_setting("LUMOVANE_TEST_UPDATER_PUBKEY", LUMOVANE_UPDATER_PUBKEY);
    return value;
}

std::optional<AppAssets::Asset> AppAssets::get(std::string_view) const { return std::nullopt; }

AppContext generate_app_context(std::span<const PageCommand> page_commands, AppAssets assets) {
    AppContext context;

    ApplicationConfig& config = context.config;
    config.product_name = kProductName;
    config.version = kAppVersion;
    config.identifier = kAppIdentifier;
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns"};
    config.bundle.license_file = "legal/EULA-DMG.rtf";
    using platform::json::Value;
    config.plugins.emplace(
        "deep-link", Value::object({{"desktop", Value::object({{"schemes", Value::Array{"lumovane"}}})}}));
    config.plugins.emplace("updater", Value::object({{"endpoints", Value::Array{update_endpoint()}},
                                                     {"pubkey", updater_public_key()}}));

    context.assets = std::move(assets);

    auto version = platform::semver::parse(config.version);
    // The check has to come before value() is taken below.
    if (!version.ok()) throw std::logic_error("built-in version: " + version.error());
    context.package = {std::string(kProductName), std::move(version).value(), "", "Desktop shell for Lumovane",
                       "lumovane-desktop"};

    auto policy = AccessPolicy::create_builtin(page_commands);
    if (!policy.ok()) throw std::logic_error("built-in access policy: " + policy.error());
    // Ownership passes from the unique_ptr to the context's shared_ptr here.
    context.access_policy = std::move(policy).value();

    // The image only refers to the static pixel array, so copying or moving the context leaves the
    // span valid.
    context.default_window_icon = {kDefaultWindowIconSize, kDefaultWindowIconSize,
                                   default_window_icon_rgba()};
    context.pattern = PatternKind::plain;
    return context;
}

}  // namespace lumovane
