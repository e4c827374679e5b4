#include "context/app_context.h"

#include <stdexcept>

namespace lumovane {

std::string_view update_endpoint() {
    static const std::string endpoint =
        std::string("https://") + LUMOVANE_UPDATE_HOST + "/desktop/stable/latest.json";
    return endpoint;
}

std::string_view updater_public_key() { return LUMOVANE_UPDATER_PUBKEY; }

std::optional<AppAssets::Asset> AppAssets::get(std::string_view) const { return std::nullopt; }

AppContext generate_app_context(AppAssets assets) {
    AppContext context;
    context.assets = std::move(assets);
    auto policy = AccessPolicy::create_builtin();
    if (!policy.ok()) throw std::logic_error(policy.error());
    context.access_policy = std::move(policy).value();
    return context;
}

}  // namespace lumovane
