// The tray panel as the web engine lays it out at the panel's width, in each
// language and both colour schemes: what a user reads of the headings and
// of the proxy rows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/shell/app.h"
#include "src/shell_pages/page_response.h"
#include "src/tray/tray_page.h"
#include "src/tray/tray_texts.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_app.h"
#include "tests/tray/tray_test_items.h"

namespace {

using namespace platform::shell;
using lumovane::Locale;
using test_support::eval_text;
using test_support::pump_until;

// The locale the page is served in; set by each case.
Locale& served_locale() {
    static Locale locale = Locale::En;
    return locale;
}

// Proxies as the demo runtime lists them, with counts of one, two and three
// digits, beside a connection.
lumovane::TrayStatusSnapshot snapshot() {
    using lumovane::tray_test::proxy;
    lumovane::TrayStatusSnapshot s;
    auto connection = lumovane::tray_test::connection("Demo broker", "demo-client", true, "connected");
    connection.mqtt_version = "5";
    connection.keep_alive = 60;
    connection.online_seconds = 42;
    s.connections.summary = {1, 0, 0, 0, 0};
    s.connections.items = {connection};
    s.proxies.summary = {3, 0, 0, 0};
    s.proxies.items = {proxy("Demo proxy", "127.0.0.1:1884", "127.0.0.1:1883", true, "running", 1),
                       proxy("Second proxy", "127.0.0.1:1885", "127.0.0.1:1883", true, "running", 2),
                       proxy("Busy proxy", "127.0.0.1:18830", "127.0.0.1:18831", true, "running", 128)};
    return s;
}

// The refreshes stay unanswered: the served status stands.
bool answer_command(AppHandle, const CommandRequest& request, Responder responder) {
    if (request.command == "desktop_tray_refresh") return true;
    responder.resolve("null");
    return true;
}

platform::HttpResponse serve_tray(AppHandle, const SchemeRequest&) {
    return lumovane::html_response(lumovane::render_tray_page(snapshot(), served_locale()));
}

const AppHandle& test_app() {
    return test_support::shared_test_app([](AppBuilder& builder) {
        builder.set_command_handler(answer_command);
        builder.register_scheme("lumovane-tray", serve_tray);
    });
}

enum class Scheme { Light, Dark };

// The panel's page at the panel's width, in a locale and a scheme.
platform::Result<Window> open_panel(Locale locale, Scheme scheme) {
    served_locale() = locale;
    WindowOptions options;
    options.label = "tray-panel";
    options.url = std::string(lumovane::kTrayPageUrl);
    options.inner_size = {340, 460};
    return test_support::open_shown_in_scheme(test_app(), std::move(options), scheme == Scheme::Dark);
}

// With LUMOVANE_TEST_SCREENSHOT_DIR set, the panel as the screen shows it
// is kept there.
void keep_screenshot(const Window& window, const std::string& name) {
    const char* dir = std::getenv("LUMOVANE_TEST_SCREENSHOT_DIR");
    auto at = window.inner_position();
    if (!dir || !at) return;
    pump_until([] { return false; }, std::chrono::seconds(1));
    const std::string command = "import -window root -crop 340x460+" + std::to_string(at->x) + "+" +
                                std::to_string(at->y) + " +repage " + dir + "/" + name + ".png";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

const char* tag_of(Locale locale) {
    static const char* const tags[] = {"en", "zh", "ja", "ko", "de", "es", "pt-BR", "fr", "it"};
    return tags[static_cast<int>(locale)];
}

// The headings as the panel shows them (the text after the engine's
// transforms, without the decoration before it), one a line.
constexpr const char* kShownHeadings =
    "Array.from(document.querySelectorAll('.card-header h2')).map((h) => h.innerText).join('\\n')";

// Each proxy row's parts that are cut: "row N: part (shown of full px)",
// one a line; empty when every part is whole and inside its row.
constexpr const char* kCutProxyParts = R"JS((() => {
  const cut = [];
  document.querySelectorAll('.proxy-row').forEach((row, index) => {
    const box = row.getBoundingClientRect();
    for (const selector of ['.entity-detail', '.proxy-client-count']) {
      const part = row.querySelector(selector);
      const rect = part.getBoundingClientRect();
      if (part.scrollWidth > part.clientWidth || rect.right > box.right + 0.5 || rect.left < box.left - 0.5)
        cut.push('row ' + index + ': ' + selector + ' "' + part.textContent + '" (' + part.clientWidth + ' of ' +
                 part.scrollWidth + ' px, ' + Math.round(rect.left) + '..' + Math.round(rect.right) + ' in ' +
                 Math.round(box.left) + '..' + Math.round(box.right) + ')');
    }
  });
  return cut.join('\n');
})())JS";

// A heading keeps the case its language writes it in. English, whose look
// is the lower-cased title, is the one exception.
TEST(TrayPageLayout, HeadingsKeepTheCaseOfTheirLanguage) {
    for (const Locale locale : lumovane::tray_test::kAllLocales) {
        SCOPED_TRACE(tag_of(locale));
        auto opened = open_panel(locale, Scheme::Light);
        ASSERT_TRUE(opened.ok()) << opened.error();
        std::string connections(lumovane::tray_body_text(lumovane::TrayBodyText::ConnectionsTitle, locale));
        std::string proxies(lumovane::tray_body_text(lumovane::TrayBodyText::ProxiesTitle, locale));
        if (locale == Locale::En) {
            connections = "connections";
            proxies = "proxies";
        }
        EXPECT_EQ(eval_text(*opened, kShownHeadings), connections + "\n" + proxies);
    }
}

// A proxy row's route is what the row is about: its count beside it wraps
// or shrinks before the route is cut, in every language and scheme.
TEST(TrayPageLayout, AProxyRowShowsItsWholeRouteBesideItsCount) {
    for (const Scheme scheme : {Scheme::Light, Scheme::Dark}) {
        for (const Locale locale : lumovane::tray_test::kAllLocales) {
            const std::string name = std::string("tray-panel-") + tag_of(locale) +
                                     (scheme == Scheme::Dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            auto opened = open_panel(locale, scheme);
            ASSERT_TRUE(opened.ok()) << opened.error();
            EXPECT_EQ(eval_text(*opened, "String(document.querySelectorAll('.proxy-row').length)"), "3");
            EXPECT_EQ(eval_text(*opened, kCutProxyParts), "");
            keep_screenshot(*opened, name);
        }
    }
}

}  // namespace
