#pragma once
// What a status icon knows of the desktop's StatusNotifierWatcher and of the
// host behind it, as one state, and how each thing the bus tells changes it:
// one function that takes the state and an event and yields the next state
// and the call to make. Which backend shows the icon follows from the state
// alone.

namespace platform::shell {

enum class WatcherState {
    // Its name not looked up yet: nothing is built, so that a tray with a
    // watcher never sees the XEmbed icon come and go.
    Unknown,
    // None runs: XEmbed.
    Absent,
    // It has not said yet whether it has a host: nothing is built.
    AskingHost,
    // No host, or it left the question unanswered too often to be waited
    // for (while still being asked): XEmbed.
    NoHost,
    // It has a host; the item is being registered, or the watcher asked
    // whether it lists an item whose registration went unanswered.
    Registering,
    // It has taken the item: shown as it.
    Registered,
    // It refused the item: XEmbed, and no registration until it reports a
    // host anew or another watcher comes.
    Refused,
    // It still runs, but the last host's name on the bus went: no host shows
    // the item, whatever the watcher says (Plasma's watcher, in kded, goes on
    // saying it has a host when plasmashell is gone). Nothing is built and
    // nothing asked until a host's name comes again.
    HostGone,
};

// A call to the watcher.
enum class WatcherCall {
    AskHost,    // IsStatusNotifierHostRegistered
    Register,   // RegisterStatusNotifierItem
    AskListed,  // whether RegisteredStatusNotifierItems names the item
};

// Yes: it has a host / took the item / lists it; No: the opposite, or an
// error; Silent: the call's bound passed without an answer.
enum class WatcherAnswer { Yes, No, Silent };

struct WatcherEvent {
    enum class Kind {
        Appeared,     // a watcher other than the one followed took the name
        Vanished,     // none runs (also the first look-up finding none)
        HostChanged,  // the watcher reported a host registered or gone
        Answered,     // the watcher answered `call`
        RetryDue,     // the pause before asking `call` again is over
        HostLeft,     // the last of the hosts' names on the bus went
        HostArrived,  // a host's name came onto the bus while none was there
    };
    Kind kind = Kind::Vanished;
    WatcherCall call = WatcherCall::AskHost;
    WatcherAnswer answer = WatcherAnswer::Yes;
    // Calls to this watcher left unanswered in a row, this one included.
    int silences = 0;
};

enum class WatcherAction {
    Idle,
    Call,       // make `call` now
    CallLater,  // make `call` again after a pause
};

struct WatcherStep {
    WatcherState next = WatcherState::Unknown;
    WatcherAction action = WatcherAction::Idle;
    WatcherCall call = WatcherCall::AskHost;
};

// Host questions left unanswered before the icon, still asking, shows as an
// XEmbed one meanwhile: with the call bounds growing, about 11 s, past a busy
// shell's start-up.
constexpr int kHostSilencesBeforeXEmbed = 3;

WatcherStep next_watcher_step(WatcherState state, const WatcherEvent& event);

// Whether the state wants the XEmbed icon (no watcher can take the item).
bool wants_xembed(WatcherState state);

}  // namespace platform::shell
