// How what the bus tells of the StatusNotifierWatcher and its hosts moves a
// status icon's state, and so which backend shows it, through the desktop's
// sessions: a tray that starts late, goes, comes back, stays silent, refuses
// the item or answers its registration too late, and a host that goes while
// its watcher stays.

#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/status_icon/watcher_state.h"

namespace platform::shell {
namespace {

using State = WatcherState;
using Call = WatcherCall;
using Action = WatcherAction;
using Kind = WatcherEvent::Kind;

WatcherEvent appeared() { return {Kind::Appeared}; }
WatcherEvent vanished() { return {Kind::Vanished}; }
WatcherEvent host_changed() { return {Kind::HostChanged}; }
WatcherEvent yes(Call call) { return {Kind::Answered, call, WatcherAnswer::Yes}; }
WatcherEvent no(Call call) { return {Kind::Answered, call, WatcherAnswer::No}; }
WatcherEvent silent(Call call, int silences) { return {Kind::Answered, call, WatcherAnswer::Silent, silences}; }
WatcherEvent due(Call call) { return {Kind::RetryDue, call}; }
WatcherEvent host_left() { return {Kind::HostLeft}; }
WatcherEvent host_arrived() { return {Kind::HostArrived}; }

struct Step {
    WatcherEvent event;
    State next;
    Action action;
    Call call;
    bool xembed;
};

std::vector<Step> then(std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// From the start to a registration under way, and to the item taken.
std::vector<Step> registering() {
    return {{appeared(), State::AskingHost, Action::Call, Call::AskHost, false},
            {yes(Call::AskHost), State::Registering, Action::Call, Call::Register, false}};
}

std::vector<Step> registered() {
    return then(registering(), {{yes(Call::Register), State::Registered, Action::Idle, Call::AskHost, false}});
}

TEST(StatusIconWatcher, EachThingTheBusTellsMovesTheStateAndTheBackendThatShowsTheIcon) {
    struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"a watcher with a host takes the item", registered()},
        // Until the watcher's name is looked up nothing is built.
        {"a watcher that comes later", then({{host_changed(), State::Unknown, Action::Idle, Call::AskHost, false},
                                             {vanished(), State::Absent, Action::Idle, Call::AskHost, true},
                                             {host_changed(), State::Absent, Action::Idle, Call::AskHost, true}},
                                            registered())},
        {"a lost watcher that comes back",
         then(then(registered(), {{vanished(), State::Absent, Action::Idle, Call::AskHost, true}}), registered())},
        {"another watcher takes the name",
         then(registered(), {{appeared(), State::AskingHost, Action::Call, Call::AskHost, false}})},
        {"a host that comes later",
         {{appeared(), State::AskingHost, Action::Call, Call::AskHost, false},
          {no(Call::AskHost), State::NoHost, Action::Idle, Call::AskHost, true},
          {host_changed(), State::NoHost, Action::Call, Call::AskHost, true},
          {yes(Call::AskHost), State::Registering, Action::Call, Call::Register, false},
          {yes(Call::Register), State::Registered, Action::Idle, Call::AskHost, false}}},
        // Nothing is built for a while, then the XEmbed icon shows while the
        // question is still asked.
        {"a watcher silent about its host",
         {{appeared(), State::AskingHost, Action::Call, Call::AskHost, false},
          {silent(Call::AskHost, 1), State::AskingHost, Action::CallLater, Call::AskHost, false},
          {due(Call::AskHost), State::AskingHost, Action::Call, Call::AskHost, false},
          {silent(Call::AskHost, 2), State::AskingHost, Action::CallLater, Call::AskHost, false},
          {due(Call::AskHost), State::AskingHost, Action::Call, Call::AskHost, false},
          {silent(Call::AskHost, kHostSilencesBeforeXEmbed), State::NoHost, Action::CallLater, Call::AskHost, true},
          {due(Call::AskHost), State::NoHost, Action::Call, Call::AskHost, true},
          {yes(Call::AskHost), State::Registering, Action::Call, Call::Register, false}}},
        {"a refusal holds until a host is reported anew",
         then(registering(), {{no(Call::Register), State::Refused, Action::Idle, Call::AskHost, true},
                              {yes(Call::AskHost), State::Refused, Action::Idle, Call::AskHost, true},
                              {silent(Call::AskHost, 1), State::Refused, Action::CallLater, Call::AskHost, true},
                              {host_changed(), State::NoHost, Action::Call, Call::AskHost, true},
                              {yes(Call::AskHost), State::Registering, Action::Call, Call::Register, false}})},
        // A watcher that took the item but answered too late would drop it
        // if it were registered again.
        {"an unanswered registration is checked, not repeated",
         then(registering(),
              {{silent(Call::Register, 1), State::Registering, Action::CallLater, Call::AskListed, false},
               {yes(Call::AskHost), State::Registering, Action::Idle, Call::AskHost, false},
               {due(Call::AskListed), State::Registering, Action::Call, Call::AskListed, false},
               {silent(Call::AskListed, 2), State::Registering, Action::CallLater, Call::AskListed, false},
               {due(Call::AskListed), State::Registering, Action::Call, Call::AskListed, false},
               {yes(Call::AskListed), State::Registered, Action::Idle, Call::AskHost, false}})},
        {"an unanswered registration the watcher does not list is made again",
         then(registering(),
              {{silent(Call::Register, 1), State::Registering, Action::CallLater, Call::AskListed, false},
               {due(Call::AskListed), State::Registering, Action::Call, Call::AskListed, false},
               {no(Call::AskListed), State::Registering, Action::Call, Call::Register, false},
               {yes(Call::Register), State::Registered, Action::Idle, Call::AskHost, false}})},
        // Once the host is gone, what a registration under way answers
        // counts for nothing.
        {"the host goes",
         then(registered(), {{host_changed(), State::Registered, Action::Call, Call::AskHost, false},
                             {no(Call::AskHost), State::NoHost, Action::Idle, Call::AskHost, true},
                             {yes(Call::Register), State::NoHost, Action::Idle, Call::AskHost, true},
                             {due(Call::AskListed), State::NoHost, Action::Idle, Call::AskHost, true}})},
        // A silence is no answer: the item stays, and the question is asked
        // again.
        {"a known host's watcher is silent",
         then(registered(), {{host_changed(), State::Registered, Action::Call, Call::AskHost, false},
                             {silent(Call::AskHost, 5), State::Registered, Action::CallLater, Call::AskHost, false},
                             {due(Call::AskHost), State::Registered, Action::Call, Call::AskHost, false}})},
        // Plasma's watcher stays when plasmashell goes and still says it has
        // a host: the host's name going is what tells. Until a host's name
        // comes again nothing is built (a proxy that embeds XEmbed icons for
        // the watcher may still run) and nothing the watcher says counts.
        {"the host's name goes while its watcher stays",
         then(registered(), {{host_left(), State::HostGone, Action::Idle, Call::AskHost, false},
                             {host_changed(), State::HostGone, Action::Idle, Call::AskHost, false},
                             {yes(Call::AskHost), State::HostGone, Action::Idle, Call::AskHost, false},
                             {silent(Call::AskHost, 1), State::HostGone, Action::Idle, Call::AskHost, false},
                             {due(Call::AskHost), State::HostGone, Action::Idle, Call::AskHost, false},
                             {yes(Call::Register), State::HostGone, Action::Idle, Call::AskHost, false},
                             {due(Call::AskListed), State::HostGone, Action::Idle, Call::AskHost, false}})},
        // A watcher that kept the item is not asked to take it again.
        {"a host that comes back to a watcher that kept the item",
         then(registered(), {{host_left(), State::HostGone, Action::Idle, Call::AskHost, false},
                             {host_arrived(), State::Registering, Action::Call, Call::AskListed, false},
                             {yes(Call::AskListed), State::Registered, Action::Idle, Call::AskHost, false}})},
        {"a host that comes back to a watcher that dropped the item",
         then(registered(), {{host_left(), State::HostGone, Action::Idle, Call::AskHost, false},
                             {host_arrived(), State::Registering, Action::Call, Call::AskListed, false},
                             {no(Call::AskListed), State::Registering, Action::Call, Call::Register, false},
                             {yes(Call::Register), State::Registered, Action::Idle, Call::AskHost, false}})},
        {"a host's name goes while the item is still being registered",
         then(registering(), {{host_left(), State::HostGone, Action::Idle, Call::AskHost, false},
                              {yes(Call::Register), State::HostGone, Action::Idle, Call::AskHost, false}})},
        {"the watcher goes after its host",
         then(registered(), {{host_left(), State::HostGone, Action::Idle, Call::AskHost, false},
                             {vanished(), State::Absent, Action::Idle, Call::AskHost, true}})},
        // Hosts' names say nothing while no watcher is followed, and a host
        // that joins one already shown changes nothing.
        {"hosts' names without a watcher",
         {{host_arrived(), State::Unknown, Action::Idle, Call::AskHost, false},
          {host_left(), State::Unknown, Action::Idle, Call::AskHost, false},
          {vanished(), State::Absent, Action::Idle, Call::AskHost, true},
          {host_arrived(), State::Absent, Action::Idle, Call::AskHost, true},
          {host_left(), State::Absent, Action::Idle, Call::AskHost, true}}},
        {"a second host arrives",
         then(registered(), {{host_arrived(), State::Registered, Action::Idle, Call::AskHost, false}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state = State::Unknown;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const WatcherStep next = next_watcher_step(state, step.event);
            EXPECT_EQ(next.next, step.next) << "step " << i;
            EXPECT_EQ(next.action, step.action) << "step " << i;
            if (step.action != Action::Idle) {
                EXPECT_EQ(next.call, step.call) << "step " << i;
            }
            EXPECT_EQ(wants_xembed(next.next), step.xembed) << "step " << i;
            state = next.next;
        }
    }
}

}  // namespace
}  // namespace platform::shell
