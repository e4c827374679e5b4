// How the XEmbed icon's button events count: a double or triple click is
// one click followed by a double click that the tray ignores, so its second
// release cannot toggle the panel a second time.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::shell
