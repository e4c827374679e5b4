#include "src/updater/updater_service.h"

#include <sodium.h>

#include <string>

#include "context/app_context.h"
#include "context/shell_page_url.h"
#include "platform/log/log.h"
#include "src/shell_pages/page_response.h"

namespace lumovane {

bool is_update_page_url(const platform::url::Url& url, std::string_view path) {
    if (is_exact_shell_page(url, "lumovane-update://localhost" + std::string(path))) return true;
    return url.scheme() == "http" && url.hostname() == "lumovane-update.localhost" && url.path() == path &&
           !url.query() && !url.fragment();
}

platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle&, std::string_view webview_label,
                                             std::string_view uri) {
    if (webview_label != "desktop-updater") return not_found_response();
    auto url = platform::url::parse(uri);
    if (!url.ok() || !(is_update_page_url(*url, "/software-update") || is_update_page_url(*url, "/app-icon.png")))
        return not_found_response();
    // The software update page arrives with the updater itself.
    return not_found_response();
}

bool cancel_update_window_operation(DesktopUpdateRuntimeState& state) {
    // No operation of the update window can run before the updater exists,
    // so there is nothing to cancel yet.
    (void)state;
    return false;
}

namespace {

platform::Status validate_updater_config(std::string_view endpoint, std::string_view pubkey) {
    auto url = platform::url::parse(endpoint);
    if (!url.ok() || url->scheme() != "https") return platform::make_error("the update endpoint is not an https URL");
    if (pubkey.size() != 152) return platform::make_error("the updater public key is not 152 characters of Base64");
    std::string decoded(pubkey.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), pubkey.data(),
                          pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return platform::make_error("the updater public key is not valid Base64");
    decoded.resize(length);
    if (decoded.find('\n') == std::string::npos)
        return platform::make_error("the updater public key is not a minisign public-key file");
    return {};
}

}  // namespace

void install_desktop_updater(const platform::shell::AppHandle&) {
    auto valid = validate_updater_config(update_endpoint(), updater_public_key());
    if (!valid) {
        platform::log::warn("lumovane_desktop::desktop_updater",
                            "Lumovane desktop updater config is invalid: " + valid.error());
    }
}

}  // namespace lumovane
