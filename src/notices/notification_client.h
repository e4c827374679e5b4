#pragma once
// The shell's one client of the desktop's notification server: its
// application name and icon, shared by the page's notifications and the
// shell's own notices.

#include <filesystem>

#include "platform/services/notifications.h"

namespace lumovane {

// The icon of the shell's notifications: the installed theme icon named by
// the application identifier, else the application icon file that the build
// places in `resource_dir`.
platform::services::NotificationIcon desktop_notification_icon(const std::filesystem::path& resource_dir);

// The process's notification client.
platform::services::NotificationClient& desktop_notification_client();

}  // namespace lumovane
