#pragma once
// Desktop notifications raised by the runtime's page, with named sounds
// shipped beside the executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/services/notifications.h"
#include "platform/shell/app.h"
#include "src/commands/command_arguments.h"

namespace lumovane {

// The sound file for a sound name, or none for no sound.
std::optional<std::string_view> notification_sound_file(const std::optional<std::string>& sound);

// The notification as handed to the notification service: the sound file
// resolved against `resource_dir` (whose error, when it has none, is the
// answer).
platform::Result<platform::services::Notification> build_desktop_notification(
    const DesktopNotificationPayload& payload, const platform::Result<std::filesystem::path>& resource_dir);

// Builds and hands over one notification; the delivery runs in the background.
platform::Status show_desktop_notification(const platform::shell::AppHandle& app,
                                           const DesktopNotificationPayload& payload);

// desktop_notification_show: answers null, or the error of the hand-over.
platform::Result<platform::json::Value> notification_show_command(const platform::shell::AppHandle& app,
                                                                  const platform::shell::CommandCaller& caller,
                                                                  const DesktopNotificationPayload& payload);

// desktop_notification_permission_state and desktop_notification_request_permission:
// the shell keeps no permission, so both answer "default".
platform::json::Value notification_permission_default();

}  // namespace lumovane
