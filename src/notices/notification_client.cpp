#include "src/notices/notification_client.h"

#include <string>
#include <utility>

#include "context/app_identity.h"
#include "platform/core/dirs.h"
#include "platform/shell/icon_theme.h"

namespace lumovane {

platform::services::NotificationIcon desktop_notification_icon(const std::filesystem::path& resource_dir) {
    // The build places the icon under the identifier's name, as the theme has it.
    return {std::string(kAppIdentifier), resource_dir / (std::string(kAppIdentifier) + ".png")};
}

platform::services::NotificationClient make_desktop_notification_client() {
    // Without a resource directory only an installed theme icon can show.
    auto resources = platform::dirs::resource_dir();
    platform::services::NotificationIcon icon =
        resources.ok() ? desktop_notification_icon(*resources)
                       : platform::services::NotificationIcon{std::string(kAppIdentifier), std::nullopt};
    return platform::services::NotificationClient{std::string(kProductName), std::move(icon),
                                                  platform::shell::icon_theme_has_icon};
}

}  // namespace lumovane
