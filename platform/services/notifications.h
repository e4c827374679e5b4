#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Every bus call is
// asynchronous on the main context, so the main loop is never held up.
// A sound file goes to the server as the "sound-file" hint when the server
// plays sounds (its capability "sound"); otherwise it is played here. The
// body is plain text: for a server that reads it as markup (its capability
// "body-markup") it is escaped so that it shows exactly as given.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::services {

struct Notification {
    std::string summary{};
    std::string body{};
    std::optional<std::filesystem::path> sound_file{};
};

// Plays a sound file in the background; failures stay quiet.
using SoundPlayer = std::function<void(const std::filesystem::path& file)>;

// The player built on libcanberra.
SoundPlayer canberra_sound_player();

// The icon that goes with every notification: the theme icon when the
// desktop's icon theme has it (an installed program), else the image file
// (the program's icon shipped beside it) as the "image-path" hint, else none.
struct NotificationIcon {
    std::string theme_name{};
    std::optional<std::filesystem::path> image_file{};
};

// Whether the desktop's current icon theme has an icon by that name. Asked
// on the main thread, at each delivery.
using IconThemeQuery = std::function<bool(const std::string& name)>;

// Called with the outcome of each delivery (the server's id, or its error),
// on the main thread; for logging and tests.
using DeliveryObserver = std::function<void(const Result<unsigned>& outcome)>;

class NotificationClient {
public:
    NotificationClient(std::string app_name, NotificationIcon icon, IconThemeQuery theme_has_icon,
                       SoundPlayer player = canberra_sound_player());

    // Hands the notification over and returns; the delivery runs on the main
    // loop. The error is the main thread's when it no longer runs.
    Status show(Notification notification) const;

    void set_delivery_observer(DeliveryObserver observer);

    // What a delivery in flight holds on to; the client may go first.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform::services
