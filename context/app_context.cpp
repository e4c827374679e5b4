#include "context/app_context.h"

#include <stdexcept>

#include "context/default_window_icon.h"
#include "context/app_identity.h"

namespace lumovane {

std::string_view update_endpoint() { return LUMOVANE_UPDATER_ENDPOINT; }

std::string_view updater_extra_ca_file() { return LUMOVANE_UPDATER_EXTRA_CA_FILE; }

std::string_view updater_public_key() { return LUMOVANE_UPDATER_PUBKEY; }

std::optional<AppAssets::Asset> AppAssets::get(std::string_view) const { return std::nullopt; }

AppContext generate_app_context(AppAssets assets) {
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
    if (!version.ok()) throw std::logic_error("built-in version: " + version.error());
    context.package = {std::string(kProductName), std::move(version).value(), "", "Desktop shell for Lumovane",
                       "lumovane-desktop"};

    auto policy = AccessPolicy::create_builtin();
    if (!policy.ok()) throw std::logic_error("built-in access policy: " + policy.error());
    context.access_policy = std::move(policy).value();

    context.default_window_icon = {kDefaultWindowIconSize, kDefaultWindowIconSize,
                                   default_window_icon_rgba()};
    context.pattern = PatternKind::plain;
    return context;
}

}  // namespace lumovane
