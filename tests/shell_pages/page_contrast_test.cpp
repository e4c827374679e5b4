// The colours of the tray panel and the software update page as the web
// engine renders them, in the light and the dark scheme: every visible text
// against what lies behind it at least 4.5:1 (WCAG AA), and every link and
// button, once focused, with a focus ring of at least 3:1. The page that
// focuses a button itself must show the ring on it too.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/shell/app.h"
#include "src/shell_pages/page_response.h"
#include "src/tray/tray_page.h"
#include "src/updater/update_page.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_app.h"

namespace {

using namespace platform::shell;
using test_support::eval_text;
using test_support::pump_until;

// What the update page's status command answers; set by each case.
std::string& update_status() {
    static std::string status;
    return status;
}

bool answer_command(AppHandle, const CommandRequest& request, Responder responder) {
    if (request.command == "desktop_update_window_status") {
        responder.resolve(update_status());
        return true;
    }
    // The tray page's refreshes stay unanswered: the served status stands.
    if (request.command == "desktop_tray_refresh") return true;
    responder.resolve("null");
    return true;
}

// A snapshot with every part the panel can show: the descriptor warning,
// an unknown count, rows of each status, an overflow row, the proxies card
// with its error count, and the action section.
lumovane::TrayStatusSnapshot full_snapshot() {
    lumovane::TrayStatusSnapshot snapshot;
    snapshot.runtime.fd_warning = lumovane::TrayFdWarning{950, 1024};
    snapshot.connections.summary = {1, 1, 1, 1, 0};
    const char* statuses[] = {"connected", "reconnecting", "disconnected"};
    for (const char* status : statuses) {
        lumovane::TrayConnectionItem item;
        item.broker_name = "Broker";
        item.client_id = std::string("client-") + status;
        item.enabled = true;
        item.status = status;
        item.online_seconds = 42;
        snapshot.connections.items.push_back(item);
    }
    snapshot.connections.overflow_count = 2;
    snapshot.proxies.summary = {1, 0, 1, 0};
    snapshot.proxies.items = {lumovane::TrayProxyItem{"Proxy", "127.0.0.1:1884", "127.0.0.1:1883", true, true,
                                                      "running", 2}};
    return snapshot;
}

platform::HttpResponse serve_tray(AppHandle, const SchemeRequest&) {
    return lumovane::html_response(lumovane::render_tray_page(full_snapshot(), lumovane::Locale::En));
}

platform::HttpResponse serve_update(AppHandle, const SchemeRequest& request) {
    return lumovane::answer_update_request(request.webview_label, "GET", request.uri);
}

const AppHandle& test_app() {
    return test_support::shared_test_app([](AppBuilder& builder) {
        builder.set_command_handler(answer_command);
        builder.register_scheme("lumovane-tray", serve_tray);
        builder.register_scheme("lumovane-update", serve_update);
    });
}

// The page-side measurement. Colours are composed over everything behind
// them up to the document, so translucent layers count as they are seen.
// Each line of the answer names one finding: "ratio|what|minimum".
constexpr const char* kMeasure = R"JS((() => {
  const parse = (text) => {
    const m = /rgba?\(([^)]*)\)/.exec(text || "");
    if (!m) return null;
    const p = m[1].split(/[\s,\/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const behind = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) layers.push(parse(getComputedStyle(e).backgroundColor));
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    for (const layer of layers.reverse()) if (layer && layer.a > 0) colour = over(layer, colour);
    return colour;
  };
  const luminance = (c) => {
    const channel = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible";
  const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : "") +
      " \"" + (e.textContent || "").trim().slice(0, 30) + "\"";
  const lines = [];
  for (const e of document.body.querySelectorAll("*")) {
    if (!shown(e) || e.closest("svg")) continue;
    const ownText = Array.from(e.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.nodeValue.trim() !== "");
    const back = behind(e);
    if (ownText) lines.push(ratio(over(parse(getComputedStyle(e).color), back), back).toFixed(2) + "|text " + name(e) + "|4.5");
    const before = getComputedStyle(e, "::before");
    if (before.content && before.content !== "none" && before.content !== "normal" && before.content !== '""')
      lines.push(ratio(over(parse(before.color), back), back).toFixed(2) + "|text ::before of " + name(e) + "|4.5");
  }
  const ring = (e, what) => {
    const style = getComputedStyle(e);
    if (style.outlineStyle === "none" || parseFloat(style.outlineWidth) < 2) return lines.push("0|no focus ring on " + what + " " + name(e) + "|3");
    const back = parseFloat(style.outlineOffset) < 0 ? behind(e) : behind(e.parentElement);
    lines.push(ratio(over(parse(style.outlineColor), back), back).toFixed(2) + "|focus ring of " + what + " " + name(e) + "|3");
  };
  const initial = document.activeElement;
  if (initial && initial !== document.body) ring(initial, "the initially focused");
  for (const e of document.querySelectorAll("a[href], button")) {
    if (!shown(e)) continue;
    e.focus({ preventScroll: true });
    ring(e, "the focused");
  }
  return lines.join("\n");
})())JS";

struct Finding {
    double ratio;
    std::string what;
    double minimum;
};

std::vector<Finding> measure(const Window& window) {
    std::vector<Finding> findings;
    std::istringstream lines(eval_text(window, kMeasure));
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find('|');
        const auto last = line.rfind('|');
        if (first == std::string::npos || last == first) continue;
        findings.push_back({std::stod(line.substr(0, first)), line.substr(first + 1, last - first - 1),
                            std::stod(line.substr(last + 1))});
    }
    return findings;
}

enum class Scheme { Light, Dark };

platform::Result<Window> open_page(const std::string& label, const std::string& url, Scheme scheme,
                                   LogicalSize size) {
    WindowOptions options;
    options.label = label;
    options.url = url;
    options.inner_size = size;
    auto window = test_support::open_shown_in_scheme(test_app(), std::move(options), scheme == Scheme::Dark);
    if (!window) return window;
    // Focused: the focus styles apply to the window that has it.
    (void)window->focus();
    EXPECT_TRUE(pump_until([&] { return eval_text(*window, "String(document.hasFocus())") == "true"; }))
        << "the page has no focus";
    return window;
}

// A real click of the first pointer button on the middle of an element.
bool click_on(const Window& window, const std::string& selector) {
    auto at = window.inner_position();
    if (!at) return false;
    std::istringstream place(eval_text(window, "(() => { const r = document.querySelector('" + selector +
                                                   "').getBoundingClientRect(); return Math.round(r.x + r.width / 2) +"
                                                   " ' ' + Math.round(r.y + r.height / 2); })()"));
    int x = 0, y = 0;
    if (!(place >> x >> y)) return false;
    const std::string command = "xdotool mousemove --sync " + std::to_string(at->x + x) + " " +
                                std::to_string(at->y + y) + " click 1";
    return std::system(command.c_str()) == 0;
}

void expect_readable(const std::vector<Finding>& findings, const std::string& where) {
    EXPECT_FALSE(findings.empty()) << where << ": nothing measured";
    for (const auto& f : findings)
        EXPECT_GE(f.ratio, f.minimum) << where << ": " << f.what << " has " << f.ratio << ":1";
}

TEST(PageContrast, TheTrayPanelIsReadableInBothSchemes) {
    for (Scheme scheme : {Scheme::Light, Scheme::Dark}) {
        const std::string where = scheme == Scheme::Dark ? "dark" : "light";
        auto opened = open_page("tray-panel", "lumovane-tray://localhost/", scheme, {340, 600});
        ASSERT_TRUE(opened.ok()) << opened.error();
        const Window& window = *opened;
        expect_readable(measure(window), where);
        // The block a failed refresh shows instead of the status.
        eval_text(window,
                  "document.getElementById('tray-status').hidden = true;"
                  "document.getElementById('tray-refresh-error').hidden = false; 'ok'");
        expect_readable(measure(window), where + ", unavailable");
    }
}

TEST(PageContrast, TheUpdatePageIsReadableInBothSchemesAndShowsItsFirstFocus) {
    // The state after a click on the suggested button: cancel alone.
    constexpr const char* kDownloading = R"({"state":"downloading","current_version":"1.0.0","download_version":"1.1.0",)"
                                         R"("downloaded_bytes":1048576,"download_total_bytes":4194304,"can_cancel":true})";
    struct {
        const char* name;
        const char* status;
        const char* next;  // after a click on the suggested button; none: not clicked
    } cases[] = {
        {"offer", R"({"state":"available","current_version":"1.0.0","ready_version":"1.1.0",)"
                  R"("release_notes":"## Changes\n- faster\n\nPlain text.","release_date":"2026-01-02","can_cancel":false})",
         kDownloading},
        {"failed download", R"({"state":"download_failed","current_version":"1.0.0","ready_version":"1.1.0",)"
                            R"("last_error":"network: connection reset","can_cancel":false})",
         kDownloading},
        {"checking", R"({"state":"checking","current_version":"1.0.0","can_cancel":true})", nullptr},
        {"downloading", kDownloading, nullptr},
    };
    for (Scheme scheme : {Scheme::Light, Scheme::Dark}) {
        for (const auto& c : cases) {
            const std::string where = std::string(scheme == Scheme::Dark ? "dark, " : "light, ") + c.name;
            update_status() = c.status;
            auto opened = open_page("desktop-updater", "lumovane-update://localhost/software-update", scheme,
                                    {560, 430});
            ASSERT_TRUE(opened.ok()) << opened.error();
            const Window& window = *opened;
            // The page renders the answer and focuses its suggested button.
            ASSERT_TRUE(pump_until([&] {
                return eval_text(window, "String(document.activeElement && document.activeElement.tagName)") ==
                       "BUTTON";
            })) << where << ": no button took the focus";
            expect_readable(measure(window), where);
            if (!c.next) continue;
            // The user clicks the suggested button with the pointer; the
            // page then shows the next state and focuses its button itself,
            // the clicked one being gone: the ring must show on it.
            update_status() = c.next;
            ASSERT_TRUE(click_on(window, "button.primary:not([hidden])")) << where;
            ASSERT_TRUE(pump_until([&] {
                return eval_text(window, "String(document.activeElement && document.activeElement.dataset.action)") ==
                       "cancel";
            })) << where << ": the next state's button did not take the focus";
            const auto findings = measure(window);
            expect_readable(findings, where + ", after a click");
            bool initial = false;
            for (const auto& f : findings) initial = initial || f.what.find("initially focused") != std::string::npos;
            EXPECT_TRUE(initial) << where << ": the focused button was not measured";
        }
    }
}

}  // namespace
