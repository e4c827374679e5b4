#pragma once
// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Every bus call is
// asynchronous on the main context, so the main loop is never held up.
// A sound file goes to the server as the "sound-file" hint when the server
// plays sounds (its capability "sound"); otherwise it is played here.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Called with the outcome of each delivery (the server's id, or its error),
// on the main thread; for logging and tests.
using DeliveryObserver = std::function<void(const Result<unsigned>& outcome)>;

class NotificationClient {
public:
    NotificationClient(std::string app_name, std::string app_icon, SoundPlayer player = canberra_sound_player());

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
