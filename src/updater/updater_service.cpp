#include "src/updater/updater_service.h"

#include <string>

#include "context/shell_constants.h"
#include "context/shell_page_url.h"
#include "platform/log/log.h"
#include "src/shell_pages/page_response.h"
#include "src/updater/update_commands.h"
#include "src/updater/updater_config.h"

namespace lumovane {

bool is_update_page_url(const platform::url::Url& url, std::string_view path) {
    if (is_exact_shell_page(url, "lumovane-update://localhost" + std::string(path))) return true;
    return url.scheme() == "http" && url.hostname() == "lumovane-update.localhost" && url.path() == path &&
           !url.query() && !url.fragment();
}

platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle&, std::string_view webview_label,
                                             std::string_view uri) {
    if (webview_label != kUpdaterWindowLabel) return not_found_response();
    auto url = platform::url::parse(uri);
    if (!url.ok() || !(is_update_page_url(*url, "/software-update") || is_update_page_url(*url, "/app-icon.png")))
        return not_found_response();
    // The software update page arrives with the updater itself.
    return not_found_response();
}

void install_desktop_updater(const platform::shell::AppHandle& app) {
    auto config = parse_desktop_updater_config();
    if (!config) {
        platform::log::warn(kLogDesktopUpdater, "Lumovane desktop updater config is invalid: " + config.error());
        return;
    }
    if (!*config) return;
    start_desktop_updater_auto_check_loop(platform::async::Runtime::shared(), update_check_host(app),
                                          std::move(**config));
}

}  // namespace lumovane
