#pragma once
// The shell's one client of the desktop's notification server: its
// application name and icon, shared by the page's notifications and the
// shell's own notices. Main makes it and registers it with the application.

#include <filesystem>

#include "platform/services/notifications.h"
#include "platform/shell/app.h"

namespace lumovane {

// The icon of the shell's notifications: the installed theme icon named by
// the application identifier, else the application icon file that the build
// places in `resource_dir`.
platform::services::NotificationIcon desktop_notification_icon(const std::filesystem::path& resource_dir);

// The client as main registers it: the shell's name and icon.
platform::services::NotificationClient make_desktop_notification_client();

// The application's client.
inline platform::services::NotificationClient& desktop_notification_client(const platform::shell::AppHandle& app) {
    return app.state<platform::services::NotificationClient>();
}

}  // namespace lumovane
