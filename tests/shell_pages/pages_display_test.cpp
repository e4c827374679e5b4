// The shell's failure and recovery pages in the real web engine, with outside
// text that could break a script element: the page must still set its fields
// and its buttons must still reach the shell.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pages/page_assets.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app.h"
#include "src/shell_pages/recovery_page.h"
#include "src/shell_pages/startup_failure_page.h"
#include "src/texts/text_table.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_app.h"

namespace {

using namespace platform::shell;

// Texts a server or the system can put into a failure: a comment opener
// followed by a script tag, a closing script tag, markup, and the two line
// separators that end a line in older script engines.
const std::string kHostile = "mode \"<!--<script>\" </script><b>&amp;</b> \xe2\x80\xa8|\xe2\x80\xa9 end";

// A localized text a page's script uses that would end or escape a script
// string, or the script element, if it stood in one: both quotes, a
// backslash before a quote, a closing script tag with a script after it,
// and a line separator.
const std::string kHostileText =
    "it's \"quoted\" \\\" </script><script>window.__ran = 1</script> \xe2\x80\xa8 end";

// The page's built-in table with every English text followed by kHostileText.
lumovane::TextTable hostile_texts(std::string_view table_json) {
    auto table = platform::json::parse(table_json);
    EXPECT_TRUE(table.ok());
    std::vector<std::string> keys;
    for (platform::json::Member& member : *(*table)["en"].as_object()) {
        keys.push_back(member.key);
        member.value = platform::json::Value(member.key + " " + kHostileText);
    }
    const std::vector<std::string_view> key_views(keys.begin(), keys.end());
    auto parsed = lumovane::TextTable::parse(platform::json::write_compact(*table), key_views);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error());
    return std::move(parsed).value();
}

// The tables the pages are served with: the built-in ones unless a test
// sets these.
const lumovane::TextTable* recovery_texts = nullptr;
const lumovane::TextTable* startup_error_texts = nullptr;

struct Observed {
    std::mutex mutex;
    std::vector<std::string> commands;
};

Observed& observed() {
    static Observed o;
    return o;
}

// The command the pages asked for last; empty before any.
std::string last_command() {
    std::lock_guard lock(observed().mutex);
    return observed().commands.empty() ? std::string() : observed().commands.back();
}

bool refuse_command(AppHandle, const CommandRequest& request, Responder responder) {
    {
        std::lock_guard lock(observed().mutex);
        observed().commands.push_back(request.command);
    }
    responder.reject("refused " + request.command);
    return true;
}

platform::HttpResponse serve_recovery(AppHandle, const SchemeRequest& request) {
    if (recovery_texts != nullptr)
        return lumovane::render_recovery_page(lumovane::Locale::En, {kHostile, kHostile, ""}, *recovery_texts);
    return lumovane::serve_recovery_protocol(request.webview_label, lumovane::Locale::En,
                                             lumovane::RecoveryPageContext{kHostile, kHostile, kHostile});
}

// What the failure page shows; each test sets it before it opens the page.
struct ShownFailure {
    lumovane::StartupErrorPageFailure failure;
    std::vector<std::string> log_tail;
};

ShownFailure& shown_failure() {
    static ShownFailure shown{{kHostile, lumovane::StartupErrorRecovery::RuntimeRequested}, {kHostile, "second line"}};
    return shown;
}

platform::HttpResponse serve_startup_error(AppHandle, const SchemeRequest& request) {
    if (startup_error_texts != nullptr)
        return lumovane::render_startup_error_page(request.webview_label, lumovane::Locale::En,
                                                   shown_failure().failure, shown_failure().log_tail,
                                                   *startup_error_texts);
    return lumovane::render_startup_error_page(request.webview_label, lumovane::Locale::En, shown_failure().failure,
                                               shown_failure().log_tail);
}

const AppHandle& test_app() {
    return test_support::shared_test_app([](AppBuilder& builder) {
        builder.set_command_handler(refuse_command);
        builder.register_scheme("lumovane-recovery", serve_recovery);
        builder.register_scheme("lumovane-startup-error", serve_startup_error);
    });
}

using test_support::eval_text;
using test_support::pump_until;

// The page of the window `main`, loaded to its end.
Window open_main(const std::string& url, LogicalSize size = {800, 600}) {
    WindowOptions options;
    options.label = "main";
    options.url = url;
    options.inner_size = size;
    auto window = test_support::open_loaded_window(test_app(), std::move(options));
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
    return *window;
}

std::string field(const Window& window, const std::string& selector) {
    return eval_text(window, "document.querySelector('" + selector + "').textContent");
}

// Waits until the text of `selector` is `expected`; gives the last text seen.
std::string awaited_field(const Window& window, const std::string& selector, const std::string& expected) {
    std::string now;
    pump_until([&] {
        now = field(window, selector);
        return now == expected;
    });
    return now;
}

TEST(PagesInTheEngine, RecoveryPageFillsItsFieldsAndItsButtonsAnswer) {
    Window window = open_main(std::string(lumovane::kRecoveryPageUrl));
    EXPECT_EQ(field(window, "[data-field=\"server-name\"]"), kHostile);
    EXPECT_EQ(field(window, "[data-field=\"server-url\"]"), kHostile);
    EXPECT_EQ(field(window, "[data-field=\"error\"]"), kHostile);
    // The hostile text added no element of its own.
    EXPECT_EQ(eval_text(window, "String(document.querySelectorAll('b, script').length)"), "1");

    struct {
        const char* action;
        const char* command;
        bool updates_error;
    } cases[] = {
        {"retry", "desktop_runtime_retry_remote", true},
        {"local", "desktop_runtime_use_local_now", false},
        {"settings", "desktop_runtime_open_local_settings_modal", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const std::string before_error = field(window, "[data-field=\"error\"]");
        eval_text(window, std::string("document.querySelector('[data-action=\"") + c.action +
                              "\"]').click(), ''");
        const std::string expected = std::string("Action failed. refused ") + c.command;
        EXPECT_EQ(awaited_field(window, "[data-status]", expected), expected);
        EXPECT_EQ(last_command(), c.command);
        EXPECT_EQ(field(window, "[data-field=\"error\"]"), c.updates_error ? expected : before_error);
        EXPECT_EQ(eval_text(window, "String(document.querySelector('button').disabled)"), "false");
    }
}

TEST(PagesInTheEngine, StartupErrorPageFillsItsFieldsAndItsResetAnswers) {
    shown_failure() = {{kHostile, lumovane::StartupErrorRecovery::RuntimeRequested}, {kHostile, "second line"}};
    Window window = open_main(std::string(lumovane::kStartupErrorPageUrl));
    EXPECT_EQ(field(window, "[data-field=\"error\"]"), kHostile);
    EXPECT_EQ(field(window, "[data-field=\"log-tail\"]"), kHostile + "\nsecond line");

    // Ticking the confirmation enables the reset; the page's confirm dialog
    // is answered here, as no one is there to click it.
    eval_text(window,
              "window.confirm = () => true;"
              "const box = document.querySelector('[data-action=\"confirm-reset\"]');"
              "box.checked = true; box.dispatchEvent(new Event('change'));"
              "document.querySelector('[data-action=\"archive-reset\"]').click(), ''");
    const std::string expected =
        "Reset failed. Review the recovery details below before taking another action:\n"
        "refused desktop_archive_and_reset_data";
    EXPECT_EQ(awaited_field(window, "[data-field=\"recovery-status\"]", expected), expected);
    EXPECT_EQ(last_command(), "desktop_archive_and_reset_data");
}

// The button of a runtime that stopped asks the shell to start it again; a
// refusal shows under it and leaves the button to be pressed again.
TEST(PagesInTheEngine, StoppedRuntimePageAsksToStartItAgain) {
    shown_failure() = {{kHostile, std::nullopt, true}, {"line"}};
    Window window = open_main(std::string(lumovane::kStartupErrorPageUrl));
    EXPECT_EQ(field(window, "[data-field=\"error\"]"), kHostile);
    EXPECT_EQ(field(window, "h1"), "The Lumovane service stopped");
    eval_text(window, "document.querySelector('[data-action=\"restart-runtime\"]').click(), ''");
    const std::string expected =
        "The service could not be started:\nrefused " + std::string(lumovane::kRestartRuntimeCommand);
    EXPECT_EQ(awaited_field(window, "[data-field=\"restart-status\"]", expected), expected);
    EXPECT_EQ(last_command(), lumovane::kRestartRuntimeCommand);
    EXPECT_EQ(eval_text(window, "String(document.querySelector('[data-action=\"restart-runtime\"]').disabled)"),
              "false");
}

// At the main window's default size, log lines far longer than the card wrap
// inside it and the card stays in the middle of the window, with and without
// the recovery section.
TEST(PagesInTheEngine, StartupErrorCardIsCentredAndWrapsLongLines) {
    const std::string long_line = "[sidecar stderr] " + std::string(400, 'x') + " " + std::string(300, 'y');
    const std::optional<lumovane::StartupErrorRecovery> kinds[] = {std::nullopt,
                                                                   lumovane::StartupErrorRecovery::RuntimeRequested};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind ? "with recovery" : "without recovery");
        shown_failure() = {{"runtime ended; " + long_line, kind, !kind}, {long_line, long_line, "short"}};
        Window window = open_main(std::string(lumovane::kStartupErrorPageUrl), {1440, 900});
        const std::string measured = eval_text(window, R"JS((() => {
  const card = document.querySelector("main").getBoundingClientRect();
  const width = document.documentElement.clientWidth;
  const over = [".log-tail", ".error"].filter((s) => { const e = document.querySelector(s); return e.scrollWidth > e.clientWidth; });
  return Math.round(card.left + card.width / 2 - width / 2) + "|" + Math.round(card.width) + "|" +
         (document.documentElement.scrollWidth > width ? "page scrolls" : "fits") + "|" + over.join(",");
})())JS");
        EXPECT_EQ(measured, "0|760|fits|") << "off centre by|card width|page|overflowing boxes";
    }
}

// Reached with the keyboard, the recovery checkbox shows the page's focus
// ring, in both colour schemes.
TEST(PagesInTheEngine, RecoveryCheckboxShowsTheFocusRing) {
    shown_failure() = {{"OS credential key is missing", lumovane::StartupErrorRecovery::CredentialKeyUnusable}, {}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        Window window = open_main(std::string(lumovane::kStartupErrorPageUrl));
        (void)window.show();
        (void)window.focus();
        EXPECT_TRUE(pump_until([&] {
            return eval_text(window, "String(matchMedia('(prefers-color-scheme: dark)').matches)") ==
                   (dark ? "true" : "false");
        }));
        const std::string ring = eval_text(window, R"JS((() => {
  const box = document.querySelector('[data-action="confirm-reset"]');
  box.focus();
  const style = getComputedStyle(box);
  return String(box.matches(":focus-visible")) + "|" + style.outlineStyle + "|" + style.outlineWidth + "|" + style.outlineOffset;
})())JS");
        EXPECT_EQ(ring, "true|solid|2px|2px");
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

// Starts recording every text the element of `selector` shows from now on.
void record_texts_of(const Window& window, const std::string& selector) {
    eval_text(window, "(() => { if (window.__watch) window.__watch.disconnect(); window.__shown = [];"
                      "const watched = document.querySelector('" + selector + "');"
                      "window.__watch = new MutationObserver(() => window.__shown.push(watched.textContent));"
                      "window.__watch.observe(watched, {childList: true, characterData: true, subtree: true});"
                      "})(), ''");
}

// The first text recorded by record_texts_of.
std::string first_recorded_text(const Window& window) {
    return eval_text(window, "String(window.__shown[0])");
}

// The texts of a page's tables reach its script through the one script-safe
// object: each arrives whole and stays text, whatever it holds, both on the
// page as it loads and in what the buttons then show.
TEST(PagesInTheEngine, TableTextsReachThePageScriptsIntactAndInert) {
    const lumovane::TextTable recovery = hostile_texts(lumovane::page_assets::remote_recovery_texts_json);
    const lumovane::TextTable startup_error = hostile_texts(lumovane::page_assets::startup_error_texts_json);
    recovery_texts = &recovery;
    startup_error_texts = &startup_error;
    const auto text = [](const std::string& key) { return key + " " + kHostileText; };
    const auto inert = [](const Window& window) {
        EXPECT_EQ(eval_text(window, "String(window.__ran)"), "undefined");
        EXPECT_EQ(eval_text(window, "String(document.querySelectorAll('script').length)"), "1");
    };
    {
        SCOPED_TRACE("remote recovery");
        Window window = open_main(std::string(lumovane::kRecoveryPageUrl));
        inert(window);
        EXPECT_EQ(field(window, "h1"), text("heading"));
        // No message: the page shows its own.
        EXPECT_EQ(field(window, "[data-field=\"error\"]"), text("unavailableMessage"));
        struct {
            const char* action;
            const char* command;
            const char* busy;
        } cases[] = {
            {"retry", "desktop_runtime_retry_remote", "retryBusy"},
            {"local", "desktop_runtime_use_local_now", "localBusy"},
            {"settings", "desktop_runtime_open_local_settings_modal", "settingsBusy"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.action);
            record_texts_of(window, "[data-status]");
            eval_text(window, std::string("document.querySelector('[data-action=\"") + c.action + "\"]').click(), ''");
            const std::string failed = text("actionFailed") + " refused " + c.command;
            EXPECT_EQ(awaited_field(window, "[data-status]", failed), failed);
            EXPECT_EQ(first_recorded_text(window), text(c.busy));
        }
        inert(window);
    }
    {
        SCOPED_TRACE("start-up failure with the reset");
        shown_failure() = {{"", lumovane::StartupErrorRecovery::RuntimeRequested}, {}};
        Window window = open_main(std::string(lumovane::kStartupErrorPageUrl));
        inert(window);
        EXPECT_EQ(field(window, "h1"), text("heading"));
        EXPECT_EQ(field(window, "[data-field=\"error\"]"), text("fallbackMessage"));
        EXPECT_EQ(field(window, "[data-field=\"log-tail\"]"), text("logUnavailable"));
        record_texts_of(window, "[data-field=\"recovery-status\"]");
        eval_text(window,
                  "window.confirm = (asked) => { window.__asked = asked; return true; };"
                  "const box = document.querySelector('[data-action=\"confirm-reset\"]');"
                  "box.checked = true; box.dispatchEvent(new Event('change'));"
                  "document.querySelector('[data-action=\"archive-reset\"]').click(), ''");
        const std::string failed = text("failed") + "\nrefused desktop_archive_and_reset_data";
        EXPECT_EQ(awaited_field(window, "[data-field=\"recovery-status\"]", failed), failed);
        EXPECT_EQ(eval_text(window, "String(window.__asked)"), text("confirmation"));
        EXPECT_EQ(first_recorded_text(window), text("working"));
        inert(window);
    }
    {
        SCOPED_TRACE("stopped runtime");
        shown_failure() = {{"", std::nullopt, true}, {"line"}};
        Window window = open_main(std::string(lumovane::kStartupErrorPageUrl));
        inert(window);
        EXPECT_EQ(field(window, "[data-action=\"restart-runtime\"]"), text("restartButton"));
        record_texts_of(window, "[data-field=\"restart-status\"]");
        eval_text(window, "document.querySelector('[data-action=\"restart-runtime\"]').click(), ''");
        const std::string failed =
            text("restartFailed") + "\nrefused " + std::string(lumovane::kRestartRuntimeCommand);
        EXPECT_EQ(awaited_field(window, "[data-field=\"restart-status\"]", failed), failed);
        EXPECT_EQ(first_recorded_text(window), text("restartWorking"));
        inert(window);
    }
    recovery_texts = nullptr;
    startup_error_texts = nullptr;
}

}  // namespace
