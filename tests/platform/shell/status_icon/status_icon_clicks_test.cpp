// How the XEmbed icon's button events and a tray host's activations count:
// a double or triple click is one click followed by a double click that the
// tray ignores, so its second click cannot toggle the panel a second time.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/shell/status_icon/status_icon.h"

namespace platform::shell {
namespace {

using Toolkit = StatusIconClicks::Toolkit;
using Kind = StatusIconEventKind;
using State = ButtonState;

struct Step {
    Toolkit event;
    unsigned button;
    Kind kind;
    State state;
};

TEST(StatusIconClicks, TheReleaseThatEndsADoubleOrTripleClickBelongsToIt) {
    struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"single click",
         {{Toolkit::Press, 1, Kind::Click, State::Pressed}, {Toolkit::Release, 1, Kind::Click, State::Released}}},
        // The toolkit reports a double click as press, release, press,
        // double press, release.
        {"double click",
         {{Toolkit::Press, 1, Kind::Click, State::Pressed},
          {Toolkit::Release, 1, Kind::Click, State::Released},
          {Toolkit::Press, 1, Kind::Click, State::Pressed},
          {Toolkit::DoublePress, 1, Kind::DoubleClick, State::Pressed},
          {Toolkit::Release, 1, Kind::DoubleClick, State::Released},
          // The next click is a click again.
          {Toolkit::Press, 1, Kind::Click, State::Pressed},
          {Toolkit::Release, 1, Kind::Click, State::Released}}},
        {"triple click",
         {{Toolkit::Release, 3, Kind::Click, State::Released},
          {Toolkit::DoublePress, 3, Kind::DoubleClick, State::Pressed},
          {Toolkit::Release, 3, Kind::DoubleClick, State::Released},
          {Toolkit::Press, 3, Kind::Click, State::Pressed},
          {Toolkit::TriplePress, 3, Kind::DoubleClick, State::Pressed},
          {Toolkit::Release, 3, Kind::DoubleClick, State::Released}}},
        // Another button's release during a double click is its own click.
        {"other button",
         {{Toolkit::DoublePress, 1, Kind::DoubleClick, State::Pressed},
          {Toolkit::Release, 3, Kind::Click, State::Released},
          {Toolkit::Release, 1, Kind::DoubleClick, State::Released}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusIconClicks clicks;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const auto counted = clicks.classify(step.event, step.button);
            EXPECT_EQ(counted.kind, step.kind) << "step " << i;
            EXPECT_EQ(counted.state, step.state) << "step " << i;
        }
    }
}

// Hosts activate the item once per click and never say "double click"; the
// times are those of the calls, the double-click time 400 ms.
TEST(StatusIconActivations, ActivationsWithinTheDoubleClickTimeAreOneClick) {
    using std::chrono::milliseconds;
    const milliseconds kDoubleClickTime{400};
    struct Activation {
        int at_ms;
        MouseButton button;
        Kind kind;
    };
    struct {
        const char* name;
        std::vector<Activation> activations;
    } cases[] = {
        {"single clicks far apart", {{0, MouseButton::Left, Kind::Click}, {1000, MouseButton::Left, Kind::Click}}},
        {"just past the double-click time",
         {{0, MouseButton::Left, Kind::Click}, {400, MouseButton::Left, Kind::Click}}},
        {"double click 200 ms apart, then a later click",
         {{0, MouseButton::Left, Kind::Click},
          {200, MouseButton::Left, Kind::DoubleClick},
          {900, MouseButton::Left, Kind::Click}}},
        // As the toolkit counts a triple click: within twice the time of
        // the first; a fourth starts anew.
        {"triple click",
         {{0, MouseButton::Left, Kind::Click},
          {300, MouseButton::Left, Kind::DoubleClick},
          {600, MouseButton::Left, Kind::DoubleClick},
          {800, MouseButton::Left, Kind::Click}}},
        {"a third past twice the time is a click",
         {{0, MouseButton::Left, Kind::Click},
          {350, MouseButton::Left, Kind::DoubleClick},
          {800, MouseButton::Left, Kind::Click}}},
        {"another button is its own click",
         {{0, MouseButton::Left, Kind::Click},
          {100, MouseButton::Right, Kind::Click},
          {200, MouseButton::Right, Kind::DoubleClick}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusIconActivations activations;
        for (std::size_t i = 0; i < c.activations.size(); ++i) {
            const Activation& a = c.activations[i];
            EXPECT_EQ(activations.classify(milliseconds(a.at_ms), a.button, kDoubleClickTime), a.kind)
                << "activation " << i;
        }
    }
}

}  // namespace
}  // namespace platform::shell
