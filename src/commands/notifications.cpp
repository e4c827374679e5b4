#include "src/commands/notifications.h"

#include "platform/core/dirs.h"
#include "platform/core/utf8.h"
#include "src/notices/notification_client.h"

namespace lumovane {

std::optional<std::string_view> notification_sound_file(const std::optional<std::string>& sound) {
    if (!sound || *sound == "none") return std::nullopt;
    if (*sound == "alert") return "lumovane-notification-alert.wav";
    if (*sound == "chime") return "lumovane-notification-chime.wav";
    if (*sound == "urgent") return "lumovane-notification-urgent.wav";
    return "lumovane-notification-default.wav";
}

platform::Result<platform::services::Notification> build_desktop_notification(
    const DesktopNotificationPayload& payload, const platform::Result<std::filesystem::path>& resource_dir) {
    platform::services::Notification notification{payload.title, payload.body, std::nullopt};
    auto file = notification_sound_file(payload.sound);
    if (!file) return notification;
    if (!resource_dir.ok()) return resource_dir.error_value();
    // Whether the file exists is the player's concern, not the page's.
    notification.sound_file = std::filesystem::path(platform::utf8::make_valid((*resource_dir / *file).string()));
    return notification;
}

platform::Status show_desktop_notification(const platform::shell::AppHandle& app,
                                           const DesktopNotificationPayload& payload) {
    auto notification = TRY(build_desktop_notification(payload, platform::dirs::resource_dir()));
    return desktop_notification_client(app).show(std::move(notification));
}

platform::Result<platform::json::Value> notification_show_command(const platform::shell::AppHandle& app,
                                                                  const platform::shell::CommandCaller&,
                                                                  const DesktopNotificationPayload& payload) {
    TRY_STATUS(show_desktop_notification(app, payload));
    return platform::json::Value(nullptr);
}

platform::json::Value notification_permission_default() { return platform::json::Value("default"); }

}  // namespace lumovane
