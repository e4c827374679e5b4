// The tray page's script in the real web engine: when a refresh answer is
// applied, held back or dropped as stale, and when the online times tick.
// The test answers the page's refresh calls itself and moves the page's
// clock forward, so slow answers and long presses take no real time.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <deque>
#include <optional>
#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app.h"
#include "src/shell_pages/page_response.h"
#include "src/tray/tray_page.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_app.h"

namespace {

using namespace platform::shell;
using test_support::pump_until;

// The page's monotonic clock stands still unless the test moves it, so
// every age the script computes is exact; the window counts as focused (no
// window manager gives it the focus under the test's display).
constexpr const char* kPageClock =
    "(() => { const base = performance.now(); let skew = 0;"
    " performance.now = () => base + skew; window.__advanceClock = (ms) => { skew += ms; };"
    " Document.prototype.hasFocus = function () { return true; }; })();";

struct Calls {
    std::deque<Responder> refreshes;
    int fits = 0;
};

Calls& calls() {
    static Calls c;
    return c;
}

bool take_command(AppHandle, const CommandRequest& request, Responder responder) {
    if (request.command == "desktop_tray_refresh") {
        calls().refreshes.push_back(std::move(responder));
        return true;
    }
    if (request.command == "desktop_tray_fit") ++calls().fits;
    responder.resolve("null");
    return true;
}


platform::HttpResponse serve_tray(AppHandle, const SchemeRequest&) {
    lumovane::TrayStatusSnapshot snapshot;
    lumovane::TrayConnectionItem item;
    item.broker_name = "b1";
    item.client_id = "c1";
    item.enabled = true;
    item.status = "connected";
    item.online_seconds = 86399;
    snapshot.connections.items = {item};
    return lumovane::html_response(lumovane::render_tray_page(snapshot, lumovane::Locale::De));
}

const AppHandle& test_app() {
    return test_support::shared_test_app([](AppBuilder& builder) {
        builder.set_command_handler(take_command);
        builder.register_scheme("lumovane-tray", serve_tray);
    });
}

// A status area answer whose one timer starts at `seconds`.
std::string answer(const std::string& text, long seconds, bool available = true) {
    const std::string html = "<p id=\"row\">" + text + "</p><span id=\"timer\" data-online-seconds=\"" +
                             std::to_string(seconds) + "\">-</span>";
    platform::json::Writer writer(platform::json::Style::Compact);
    writer.begin_object();
    writer.key("html");
    writer.string(html);
    writer.key("available");
    writer.boolean(available);
    writer.end_object();
    return writer.take();
}

class TrayPageScript : public ::testing::Test {
protected:
    void SetUp() override {
        calls().refreshes.clear();
        calls().fits = 0;
        WindowOptions options;
        options.label = "tray-panel";
        options.url = std::string(lumovane::kTrayPageUrl);
        options.inner_size = {340, 400};
        options.initialization_script = kPageClock;
        auto window = test_support::open_loaded_window(test_app(), std::move(options));
        ASSERT_TRUE(window.ok()) << window.error();
        window_.emplace(*window);
        ASSERT_TRUE(window_->show().ok());
        ASSERT_TRUE(refresh_arrives());
    }

    // Waits for the page's next refresh call.
    bool refresh_arrives(std::chrono::seconds limit = std::chrono::seconds(30)) {
        return pump_until([] { return !calls().refreshes.empty(); }, limit);
    }
    void answer_refresh(const std::string& json) {
        Responder responder = calls().refreshes.front();
        calls().refreshes.pop_front();
        responder.resolve(json);
    }

    // Runs a script whose value is a string.
    std::string eval(const std::string& script) {
        std::optional<platform::Result<std::string>> result;
        auto started = window_->evaluate_script(script, [&result](platform::Result<std::string> r) { result = std::move(r); });
        EXPECT_TRUE(started.ok());
        EXPECT_TRUE(pump_until([&result] { return result.has_value(); }));
        if (!result || !result->ok()) return "<no result>";
        auto value = platform::json::parse(**result);
        return value.ok() && value->is_string() ? *value->as_string() : "<not a string: " + **result + ">";
    }
    // What the panel shows: the row text, or "unavailable".
    std::string shown() {
        return eval("document.getElementById('tray-refresh-error').hidden ? "
                    "(document.getElementById('row') || {textContent: 'first render'}).textContent : 'unavailable'");
    }
    // Whether the panel comes to show `text`.
    bool comes_to_show(const std::string& text) {
        return pump_until([&] { return shown() == text; });
    }
    // What it shows after `ms`, for what must not change meanwhile.
    std::string shown_after(std::chrono::milliseconds ms) {
        const auto until = std::chrono::steady_clock::now() + ms;
        pump_until([until] { return std::chrono::steady_clock::now() >= until; });
        return shown();
    }
    std::string timer() { return eval("document.getElementById('timer').textContent"); }

    std::optional<Window> window_;
};

TEST_F(TrayPageScript, AnAnswerWaitsForAPressToEndAndIsDroppedWhenStale) {
    EXPECT_EQ(calls().fits, 1) << "the page fits the window once, at load";
    answer_refresh(answer("first", 10));
    EXPECT_TRUE(comes_to_show("first")) << shown();

    // While a pointer is pressed on the panel an answer is held back; it is
    // applied after the release event has been dispatched, not during it.
    ASSERT_TRUE(refresh_arrives());
    EXPECT_EQ(eval("document.querySelector('main').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})),"
                   " 'pressed'"), "pressed");
    answer_refresh(answer("during the press", 10));
    EXPECT_EQ(shown_after(std::chrono::milliseconds(200)), "first");
    EXPECT_EQ(eval("window.dispatchEvent(new PointerEvent('pointerup')); document.getElementById('row').textContent"),
              "first");
    EXPECT_TRUE(comes_to_show("during the press")) << shown();

    // A cancelled pointer applies the held answer at once.
    ASSERT_TRUE(refresh_arrives());
    eval("document.querySelector('main').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})), ''");
    answer_refresh(answer("before the cancel", 10));
    EXPECT_EQ(shown_after(std::chrono::milliseconds(100)), "during the press");
    EXPECT_EQ(eval("window.dispatchEvent(new PointerEvent('pointercancel')); document.getElementById('row').textContent"),
              "before the cancel");

    // An answer that took more than 5 seconds to arrive is not applied.
    ASSERT_TRUE(refresh_arrives());
    eval("window.__advanceClock(5100), ''");
    answer_refresh(answer("too late", 10));
    EXPECT_TRUE(comes_to_show("unavailable")) << shown();
    // The next refresh still comes and a timely answer shows again.
    ASSERT_TRUE(refresh_arrives());
    answer_refresh(answer("on time", 10));
    EXPECT_TRUE(comes_to_show("on time")) << shown();

    // A press held longer than 5 seconds since the answer drops it.
    ASSERT_TRUE(refresh_arrives());
    eval("document.querySelector('main').dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})), ''");
    answer_refresh(answer("held too long", 10));
    EXPECT_EQ(shown_after(std::chrono::milliseconds(100)), "on time");
    eval("window.__advanceClock(5100), ''");
    eval("window.dispatchEvent(new PointerEvent('pointercancel')), ''");
    EXPECT_EQ(shown(), "unavailable");
}

TEST_F(TrayPageScript, OnlineTimesTickUntilTheStatusIsOlderThanFiveSeconds) {
    // An unavailable answer shows its card and nothing ticks or ages.
    answer_refresh(answer("runtime down", 5, false));
    EXPECT_TRUE(comes_to_show("runtime down")) << shown();
    eval("window.__advanceClock(10000), ''");
    EXPECT_EQ(shown_after(std::chrono::milliseconds(1300)), "runtime down");
    EXPECT_EQ(timer(), "-");

    ASSERT_TRUE(refresh_arrives());
    answer_refresh(answer("ticking", 86399));
    EXPECT_TRUE(comes_to_show("ticking")) << shown();
    // One second later the German day unit appears.
    eval("window.__advanceClock(1000), ''");
    EXPECT_TRUE(pump_until([this] { return timer() == "1T 00:00:00"; })) << timer();
    // Five seconds on, still within the limit.
    eval("window.__advanceClock(4000), ''");
    EXPECT_TRUE(pump_until([this] { return timer() == "1T 00:00:04"; })) << timer();
    EXPECT_EQ(shown(), "ticking");
    // Six seconds without a new available answer: the next tick gives up.
    eval("window.__advanceClock(1000), ''");
    EXPECT_TRUE(comes_to_show("unavailable")) << shown();
}

TEST_F(TrayPageScript, AnswersOfAnEarlierActivePeriodAreIgnored) {
    // The window loses the focus while a refresh is under way: its failure
    // no longer shows anything and no further refresh is asked for.
    eval("window.dispatchEvent(new Event('blur')), ''");
    calls().refreshes.front().reject("Tray panel is hidden.");
    calls().refreshes.pop_front();
    EXPECT_EQ(shown_after(std::chrono::milliseconds(2500)), "first render");
    EXPECT_TRUE(calls().refreshes.empty());

    // Focus again: a new period refreshes at once; an answer is applied.
    eval("window.dispatchEvent(new Event('focus')), ''");
    // At once: a refresh of the page's timer would come only after its 2 s.
    ASSERT_TRUE(refresh_arrives(std::chrono::seconds(2)));
    answer_refresh(answer("again", 10));
    EXPECT_TRUE(comes_to_show("again")) << shown();
}

}  // namespace
