#include "platform/shell/status_icon/watcher_state.h"

namespace platform::shell {
namespace {

WatcherStep stay(WatcherState state) { return {state, WatcherAction::Idle, WatcherCall::AskHost}; }

// A silence is no answer: it only ends the wait for a watcher that has not
// said yet, and the question is asked again after a pause (a watcher busy at
// login may miss the bound; without another question the icon would stay an
// XEmbed one, or none, for good).
WatcherStep host_answered(WatcherState state, const WatcherEvent& event) {
    // Until a host is reported anew, whatever the watcher says of its host
    // does not undo its refusal.
    if (state == WatcherState::Refused)
        return event.answer == WatcherAnswer::Silent
                   ? WatcherStep{state, WatcherAction::CallLater, WatcherCall::AskHost}
                   : stay(state);
    switch (event.answer) {
        case WatcherAnswer::Yes:
            if (state == WatcherState::AskingHost || state == WatcherState::NoHost)
                return {WatcherState::Registering, WatcherAction::Call, WatcherCall::Register};
            return stay(state);
        case WatcherAnswer::No:
            return stay(WatcherState::NoHost);
        case WatcherAnswer::Silent:
            break;
    }
    const bool given_up = state == WatcherState::AskingHost && event.silences >= kHostSilencesBeforeXEmbed;
    return {given_up ? WatcherState::NoHost : state, WatcherAction::CallLater, WatcherCall::AskHost};
}

// A watcher may take the item and answer only later (GNOME Shell's answers
// once its start-up is over), and registering again would make GNOME's
// extension drop the item it has. So after a registration left unanswered
// the watcher is asked, after a pause, whether it lists the item, and only
// if not is it registered anew. A refusal is an answer and is not asked
// again.
WatcherStep registration_answered(const WatcherEvent& event) {
    if (event.answer == WatcherAnswer::Yes) return stay(WatcherState::Registered);
    if (event.answer == WatcherAnswer::Silent)
        return {WatcherState::Registering, WatcherAction::CallLater, WatcherCall::AskListed};
    if (event.call == WatcherCall::Register) return stay(WatcherState::Refused);
    return {WatcherState::Registering, WatcherAction::Call, WatcherCall::Register};
}

}  // namespace

WatcherStep next_watcher_step(WatcherState state, const WatcherEvent& event) {
    using Kind = WatcherEvent::Kind;
    const bool followed = state != WatcherState::Unknown && state != WatcherState::Absent;
    switch (event.kind) {
        case Kind::Appeared:
            // The new watcher knows nothing of the item yet.
            return {WatcherState::AskingHost, WatcherAction::Call, WatcherCall::AskHost};
        case Kind::Vanished:
            return stay(WatcherState::Absent);
        case Kind::HostLeft:
            return stay(followed ? WatcherState::HostGone : state);
        case Kind::HostArrived:
            // The watcher may still list the item (Plasma's keeps it for the
            // next host), and registering it again would make GNOME's drop it.
            if (state == WatcherState::HostGone)
                return {WatcherState::Registering, WatcherAction::Call, WatcherCall::AskListed};
            return stay(state);
        default:
            break;
    }
    // Until a host's name comes again, what the watcher says counts for
    // nothing, and nothing is asked.
    if (state == WatcherState::HostGone) return stay(state);
    switch (event.kind) {
        case Kind::HostChanged:
            if (!followed) return stay(state);
            return {state == WatcherState::Refused ? WatcherState::NoHost : state, WatcherAction::Call,
                    WatcherCall::AskHost};
        case Kind::RetryDue:
            if (event.call == WatcherCall::AskHost ? followed : state == WatcherState::Registering)
                return {state, WatcherAction::Call, event.call};
            return stay(state);
        default:
            break;
    }
    if (!followed) return stay(state);
    if (event.call == WatcherCall::AskHost) return host_answered(state, event);
    // A registration's answers count only while one is under way.
    if (state != WatcherState::Registering) return stay(state);
    return registration_answered(event);
}

bool wants_xembed(WatcherState state) {
    return state == WatcherState::Absent || state == WatcherState::NoHost || state == WatcherState::Refused;
}

}  // namespace platform::shell
