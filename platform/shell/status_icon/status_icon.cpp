/*
 * Keeps one record per status icon id and decides which of two backends shows it. The public
 * functions run their work on the main thread, where the registry of records lives. A watcher
 * event goes through on_watcher_event, which advances the record's watcher state and makes the
 * call that step asks for; follow_state then builds or releases the XEmbed icon to match and
 * reports a change of presence to the owner.
 */
#include "platform/shell/status_icon/status_icon.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/shell/status_icon/icon_record.h"
#include "platform/shell/status_icon/sni_item.h"
#include "platform/shell/status_icon/xembed_icon.h"

namespace platform::shell {
namespace status_icon {
namespace {

// Allocated once and not destroyed, so no record is torn down by static destruction at exit.
// Confinement to the main thread stands in for a lock.
std::map<std::string, std::shared_ptr<IconRecord>>& registry() {
    PLATFORM_EXPECT_MAIN_THREAD();
    static auto* icons = new std::map<std::string, std::shared_ptr<IconRecord>>();
    return *icons;
}

}  // namespace

void deliver(IconRecord& record, const StatusIconEvent& event) {
    if (!record.options.on_event) return;
    try {
        record.options.on_event(event);
    } catch (...) {
        // A handler's failure must not unwind through the toolkit.
    }
}

// A rectangle of zero size at the pointer; it stays at 0,0 when there is no display, seat or
// pointer.
UnitRect pointer_rect() {
    UnitRect rect{0, 0, PixelUnit::Logical, 0, 0, PixelUnit::Physical};
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_device_get_position(pointer, nullptr, &rect.x, &rect.y);
    return rect;
}

void on_watcher_event(IconRecord& record, const WatcherEvent& event) {
    // Holds the record through the calls below, since a presence handler may remove the icon and
    // with it the registry's reference.
    auto keep = record.shared_from_this();
    const WatcherStep step = next_watcher_step(record.watcher, event);
    // Stored before the call goes out, so an event raised during that call steps on from the new
    // state.
    record.watcher = step.next;
    if (step.action == WatcherAction::Call) call_watcher(record, step.call);
    if (step.action == WatcherAction::CallLater) call_watcher_later(record, step.call);
    follow_state(record);
}

void follow_state(IconRecord& record) {
    auto keep = record.shared_from_this();
    if (!wants_xembed(record.watcher))
        release_xembed(record);
    else if (!record.xembed)
        build_xembed(record);

    StatusIconPresence now;
    const bool registered = record.watcher == WatcherState::Registered;
    now.shown = registered || xembed_embedded(record);
    now.backend = registered ? StatusIconBackend::StatusNotifierItem : StatusIconBackend::XEmbed;
    // The backend counts only while the icon is shown: a switch between backends while hidden is
    // not reported.
    const bool changed = now.shown != record.told.shown || (now.shown && now.backend != record.told.backend);
    if (!changed) return;
    // Recorded before the handler runs, so a handler that asks status_icon_shown or causes another
    // pass here meets the new presence.
    record.told = now;
    if (!record.options.on_presence) return;
    try {
        record.options.on_presence(now);
    } catch (...) {
        // As for events: nothing unwinds through the toolkit.
    }
}

}  // namespace status_icon

using status_icon::IconRecord;
using status_icon::registry;

Status build_status_icon(StatusIconOptions options) {
    return async::MainThread::invoke([options = std::move(options)]() mutable -> Status {
        if (options.id.empty()) return make_error("status icon id must not be empty");
        if (registry().count(options.id)) return make_error("a status icon " + options.id + " already exists");
        if (options.images.empty()) return make_error("the status icon image is empty");
        auto record = std::make_shared<IconRecord>();
        record->options = std::move(options);
        const std::string id = record->options.id;
        // Registered before starting, because the presence handler can run before this function
        // returns and may look the id up.
        registry().emplace(id, record);
        // Without a bus no watcher can take the item, and the XEmbed icon is
        // built at once; otherwise the watcher's first answer decides.
        if (!status_icon::start_item(*record))
            status_icon::on_watcher_event(*record, {WatcherEvent::Kind::Vanished});
        return ok_status();
    });
}

StatusIconEventKind StatusIconActivations::classify(std::chrono::milliseconds at, MouseButton button,
                                                    std::chrono::milliseconds double_click_time) {
    constexpr int kMostClicks = 3;
    // The window grows with the clicks counted and is measured from the first. With a 400 ms
    // double-click time, clicks at 0, 300 and 700 ms give Click, DoubleClick, DoubleClick (700 <
    // 800); a fourth starts a new sequence as a Click.
    if (sequence_ && sequence_->button == button && sequence_->clicks < kMostClicks &&
        at - sequence_->started < double_click_time * sequence_->clicks) {
        ++sequence_->clicks;
        return StatusIconEventKind::DoubleClick;
    }
    sequence_ = Sequence{button, at, 1};
    return StatusIconEventKind::Click;
}

bool status_icon_exists(const std::string& id) {
    auto found = async::MainThread::invoke([&id] { return registry().count(id) > 0; });
    return found && *found;
}

bool status_icon_shown(const std::string& id) {
    auto shown = async::MainThread::invoke([&id] {
        auto it = registry().find(id);
        return it != registry().end() && it->second->told.shown;
    });
    return shown && *shown;
}

void remove_status_icon(const std::string& id) {
    (void)async::MainThread::invoke([&id] {
        auto it = registry().find(id);
        if (it == registry().end()) return;
        // Copied before the erase, which invalidates the iterator and could otherwise free the
        // record before both backends are released.
        auto record = it->second;
        registry().erase(it);
        status_icon::release_item(*record);
        status_icon::release_xembed(*record);
    });
}

void set_status_icon_tooltip(const std::string& id, const std::string& tooltip) {
    (void)async::MainThread::invoke([&id, &tooltip] {
        auto it = registry().find(id);
        if (it == registry().end() || it->second->options.tooltip == tooltip) return;
        auto record = it->second;
        // Must precede the two calls below, which are handed only the record and not the new text.
        record->options.tooltip = tooltip;
        status_icon::retell_item_tooltip(*record);
        status_icon::retell_xembed_tooltip(*record);
    });
}

}  // namespace platform::shell
