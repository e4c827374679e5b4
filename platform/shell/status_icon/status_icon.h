#pragma once
// Status icons in the desktop's tray, found again by an identifier.
//
// The icon is a StatusNotifierItem of our own on the session bus while a
// StatusNotifierWatcher with a host runs, and an XEmbed one (GtkStatusIcon)
// otherwise. The watcher's name and its host are watched for the icon's
// whole life: a tray that starts after the icon, or starts again, gets the
// item, and the XEmbed icon goes then. No menu is ever attached: every click
// goes to the handler. A host that colours the symbolic icon for its panel
// is made to draw it again when the desktop's look changes.
//
// An icon can exist without the desktop showing it (no tray at all, or an
// XEmbed icon nothing has embedded): `status_icon_shown` tells the two apart.
//
// All operations run on the main thread (they are posted there and waited
// for when called elsewhere); events are delivered on the main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

enum class StatusIconBackend { StatusNotifierItem, XEmbed };

// Whether the desktop shows the icon, and through which backend.
struct StatusIconPresence {
    bool shown = false;
    StatusIconBackend backend = StatusIconBackend::XEmbed;
};

// A monochrome form of the image that the desktop may recolour to suit its
// panel: the icon `name` (a symbolic icon, its name ending in "-symbolic")
// in the freedesktop icon theme tree at `theme_path`.
struct TemplateIcon {
    std::string name{};
    std::string theme_path{};
};

struct StatusIconOptions {
    std::string id{};
    std::string title{};
    // The image in one or more sizes (a host picks the nearest). Hosts show
    // it as it is, so it should read on light and dark panels alike.
    std::vector<Icon> images{};
    // Offered to hosts that take icon names; none when the name is empty.
    TemplateIcon template_icon{};
    std::string tooltip{};
    StatusIconHandler on_event{};
    // Called on the main thread each time the desktop starts or stops
    // showing the icon (not for the icon's removal).
    std::function<void(const StatusIconPresence&)> on_presence{};
    // Called on the main thread, once for each cause, with a sentence on
    // why a host cannot be given the icon as it asks for it (it is then
    // given another form of it).
    std::function<void(const std::string&)> on_warning{};
};

// Builds the icon; fails when the id is empty or taken, or there is no image.
// Whether it is shown is known later (on_presence, status_icon_shown).
Status build_status_icon(StatusIconOptions options);
bool status_icon_exists(const std::string& id);
// False for an icon that does not exist.
bool status_icon_shown(const std::string& id);
// Removing an icon that does not exist does nothing.
void remove_status_icon(const std::string& id);
// Changes the tooltip hosts show on the icon; an empty one shows none (nor
// the title, which some hosts show in its place). Hosts that read it again
// hide a tooltip they show. Nothing for an icon that does not exist.
void set_status_icon_tooltip(const std::string& id, const std::string& tooltip);

// How a toolkit button event counts for the icon: the release that ends a
// double or triple click belongs to that click, not to a click of its own.
// One per icon, fed its button events in order.
class StatusIconClicks {
public:
    enum class Toolkit { Press, DoublePress, TriplePress, Release };
    struct Kind {
        StatusIconEventKind kind;
        ButtonState state;
    };
    Kind classify(Toolkit event, unsigned button);

private:
    // The button whose double or triple click has not been released yet.
    std::optional<unsigned> multi_press_;
};

// How a tray host's activations of the icon count. Hosts call the icon once
// per click, as far apart as the user clicked, and never say "double click":
// an activation with the same button within the desktop's double-click time
// of the click before it is that click's second, and one within twice that
// time its third, as the toolkit counts clicks; the next is a click again.
// `at` is any steady clock's time. One per icon, fed its activations in order.
class StatusIconActivations {
public:
    StatusIconEventKind classify(std::chrono::milliseconds at, MouseButton button,
                                 std::chrono::milliseconds double_click_time);

private:
    struct Sequence {
        MouseButton button;
        std::chrono::milliseconds started;
        int clicks;
    };
    std::optional<Sequence> sequence_;
};

}  // namespace platform::shell
