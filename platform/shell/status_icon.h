#pragma once
// Status icons in the desktop's tray, found again by an identifier.
//
// The icon is a StatusNotifierItem of our own on the session bus, registered
// with org.kde.StatusNotifierWatcher (and again whenever the watcher comes
// back). Where no watcher runs or it has no host, the icon is an XEmbed one
// (GtkStatusIcon). No menu is ever attached: every click goes to the handler.
//
// All operations run on the main thread (they are posted there and waited
// for when called elsewhere); events are delivered on the main thread.

#include <functional>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/shell/geometry.h"

namespace platform::shell {

enum class StatusIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle, Other };
enum class ButtonState { Pressed, Released };

struct StatusIconEvent {
    StatusIconEventKind kind = StatusIconEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
    // Where the icon is (a StatusNotifierItem host gives only the click
    // point: a 0 × 0 rectangle there).
    UnitRect rect{};
};

using StatusIconHandler = std::function<void(const StatusIconEvent& event)>;

struct StatusIconOptions {
    std::string id{};
    std::string title{};
    Icon image{};
    // A monochrome image the desktop may recolour.
    bool image_is_template = false;
    std::string tooltip{};
    StatusIconHandler on_event{};
};

enum class StatusIconBackend { StatusNotifierItem, XEmbed };

// Builds the icon; fails when the id is taken or neither backend can be had.
Status build_status_icon(StatusIconOptions options);
bool status_icon_exists(const std::string& id);
// Removing an icon that does not exist does nothing.
void remove_status_icon(const std::string& id);
std::optional<StatusIconBackend> status_icon_backend(const std::string& id);

}  // namespace platform::shell
