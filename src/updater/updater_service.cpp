/*
 * Connects the shell to the updater: update page requests are passed on with the label of the
 * webview that made them, and the background check loop is started from the built-in
 * configuration, which is parsed once at that point.
 */
#include "src/updater/updater_service.h"

#include "context/shell_constants.h"
#include "platform/log/log.h"
#include "src/updater/update_commands.h"
#include "src/updater/update_page.h"
#include "src/updater/updater_config.h"

namespace lumovane {

platform::HttpResponse serve_update_protocol(const platform::shell::AppHandle&,
                                             const platform::shell::SchemeRequest& request) {
    return answer_update_request(request.webview_label, request.method, request.uri);
}

void install_desktop_updater(const platform::shell::AppHandle& app) {
    auto config = parse_desktop_updater_config();
    if (!config) {
        platform::log::warn(kLogDesktopUpdater, "Lumovane desktop updater config is invalid: " + config.error());
        return;
    }
    // No configuration is a normal state of a build without an updater, so it ends quietly, unlike
    // the invalid one above.
    if (!*config) return;
    start_desktop_updater_auto_check_loop(platform::async::Runtime::shared(), update_check_host(app),
                                          std::move(**config));
}

}  // namespace lumovane
