// The demo runtime as a newcomer meets it: a page of its own at every
// address the tray panel opens, and a home page whose controls reach the
// shell through the real page commands and tell its answers in a sentence.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/updater/https_test_server.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/desktop/stable/latest.json";
constexpr const char* kUpdateWindowTitle = "Lumovane Software Update";

// The main window's page of a started shell, driven through the test
// scripts of a build with test hooks: each script's answer is JSON.
class DemoPage {
public:
    explicit DemoPage(ShellProcess& shell) : shell_(shell), scripts_(shell.use_main_scripts()) {}

    std::string run(const std::string& script) { return run_main_script(shell_, scripts_, number_++, script); }
    // The text the answer of `script` holds; empty when it is no string.
    std::string text(const std::string& script) {
        auto value = platform::json::parse(run(script));
        const std::string* text = value.ok() ? value->as_string() : nullptr;
        return text ? *text : "";
    }

    // The script hook answers a value, not a promise: the promise's value
    // is kept on the page and asked for until it is there.
    std::string settled(const std::string& promise) {
        const std::string slot = "window.__demo" + std::to_string(number_);
        run(promise + ".then(v => { " + slot + " = v; }); 'asked'");
        std::string answer;
        poll_until([&] { return (answer = run(slot + " || ''")) != "\"\""; }, kEventLimit);
        return answer;
    }

    // A click of the control, the answer line emptied first.
    bool click(const std::string& control) {
        return text(
                   "document.querySelector('[data-demo=\"answer\"]').textContent = '';"
                   " document.querySelector('[data-demo=\"" +
                   control + "\"]').click(); 'clicked'") == "clicked";
    }
    // A pick in the language list as a user makes it: a language the list
    // shows as chosen already changes nothing.
    bool pick(const std::string& locale) {
        return text(
                   "const s = document.querySelector('[data-demo=\"locale\"]');"
                   " if (s.value !== '" +
                   locale + "') { s.value = '" + locale +
                   "';"
                   " s.dispatchEvent(new Event('change')); } 'picked'") == "picked";
    }

    // The sentence or the raw answer the page shows for the last answer.
    std::string shown(const std::string& part) {
        return text("(document.querySelector('[data-demo=\"" + part + "\"]') || {}).textContent || ''");
    }
    // Waits until the page's sentence holds `sentence`.
    bool says(const std::string& sentence) {
        return poll_until([&] { return shown("sentence").find(sentence) != std::string::npos; }, kEventLimit);
    }

private:
    ShellProcess& shell_;
    fs::path scripts_;
    int number_ = 1;
};

TEST(DemoPageEndToEnd, EveryTrayAddressHasAPageAndTheControlsReachTheShell) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("demo-page");
    // The update feed, a stand-in with no newer release.
    std::atomic<int> feed_requests{0};
    const fs::path ca_file = shell.root() / "ca.pem";
    HttpsTestServer feed(
        [&](const std::string& target) {
            if (target == kFeedPath) ++feed_requests;
            return HttpsTestServer::Answer{204, ""};
        },
        ca_file);
    shell.set_env("LUMOVANE_TEST_UPDATER_ENDPOINT", feed.origin() + kFeedPath);
    shell.set_env("LUMOVANE_TEST_UPDATER_CA_FILE", ca_file.string());
    DemoPage page(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();

    // The addresses as the tray panel's actions form them, and what each
    // page's heading and first row say.
    const struct {
        const char* address;
        const char* heading;
        const char* row;
    } addresses[] = {
        {"/", "Lumovane demo runtime", ""},
        {"/?broker=Demo+broker&client=demo-client-1", "Connection", "Demo broker"},
        {"/?broker=%3Cb%3Ebold%3C%2Fb%3E&client=x", "Connection", "<b>bold</b>"},
        {"/proxy", "Proxies", "127.0.0.1:1884 \u2192 127.0.0.1:1883"},
        {"/proxy?proxy=Demo+proxy", "Proxy", "Demo proxy"},
        {"/monitor/metrics", "Monitor", "The demo runtime measures nothing."},
        {"/?settings_tab=desktop", "Lumovane demo runtime", ""},
    };
    for (const auto& a : addresses) {
        SCOPED_TRACE(a.address);
        const std::string script =
            std::string("fetch('") + a.address +
            "').then(r => r.text().then(t => { const d = new DOMParser().parseFromString(t, 'text/html');"
            " const row = d.querySelector('dd'); return r.status + '|' + d.querySelector('h1').textContent + '|' +"
            " (row ? row.textContent : '') + '|' + (d.querySelector('.stand-in') ? 'stand-in' : ''); }))";
        EXPECT_EQ(page.settled(script), "\"200|" + std::string(a.heading) + "|" + a.row + "|stand-in\"") << shell.err();
    }

    // Each control calls its command; what the shell did shows in the
    // settings file, the start-at-login entry, the feed's requests and the
    // windows on the display, and the page says it in a sentence beside the
    // raw answer.
    const auto settings_hold = [&](const std::string& text) {
        return poll_until([&] { return read_file(shell.settings_file()).find(text) != std::string::npos; },
                          kEventLimit);
    };
    ASSERT_TRUE(page.click("tray-on"));
    EXPECT_TRUE(settings_hold("\"show_tray_icon\": true")) << read_file(shell.settings_file());
    EXPECT_TRUE(page.says("The tray icon is shown.")) << page.shown("sentence");
    ASSERT_TRUE(page.click("shortcut-set"));
    EXPECT_TRUE(settings_hold("\"code\": \"KeyK\"")) << read_file(shell.settings_file());
    EXPECT_TRUE(page.says("Ctrl+Alt+K now shows and hides the window.")) << page.shown("sentence");
    ASSERT_TRUE(page.click("login-on"));
    const fs::path entry = shell.root() / "config" / "autostart" / "Lumovane.desktop";
    EXPECT_TRUE(poll_until([&] { return fs::exists(entry); }, kEventLimit));
    EXPECT_TRUE(page.says("The shell starts at login.")) << page.shown("sentence");
    EXPECT_EQ(page.shown("raw"), "plugin:autostart|enable: null");
    ASSERT_TRUE(page.click("login-ask"));
    EXPECT_TRUE(poll_until([&] { return page.shown("raw") == "plugin:autostart|is_enabled: true"; }, kEventLimit))
        << page.shown("raw");
    EXPECT_EQ(page.shown("sentence"), "The shell starts at login.");
    ASSERT_TRUE(page.click("login-off"));
    EXPECT_TRUE(poll_until([&] { return !fs::exists(entry); }, kEventLimit));
    EXPECT_TRUE(page.says("The shell does not start at login.")) << page.shown("sentence");
    ASSERT_TRUE(page.click("tray-off"));
    EXPECT_TRUE(settings_hold("\"show_tray_icon\": false")) << read_file(shell.settings_file());

    // The updates: a check reaches the feed, the box switches the automatic
    // check both ways from the state the shell reports, the window opens.
    ASSERT_TRUE(page.click("update-check"));
    EXPECT_TRUE(poll_until([&] { return feed_requests > 0; }, kEventLimit));
    EXPECT_TRUE(page.says("is the newest: there is no update.")) << page.shown("sentence");
    EXPECT_EQ(page.shown("raw").rfind("desktop_update_check_now: {", 0), 0u) << page.shown("raw");
    const auto box_checked = [&](bool checked) {
        const std::string wanted = checked ? "true" : "false";
        return poll_until(
            [&] { return page.run("document.querySelector('[data-demo=\"auto-check\"]').checked") == wanted; },
            kEventLimit);
    };
    ASSERT_TRUE(box_checked(true)) << "the automatic check is on by default";
    ASSERT_TRUE(page.click("auto-check"));
    EXPECT_TRUE(settings_hold("\"auto_check_enabled\": false")) << read_file(shell.settings_file());
    EXPECT_TRUE(page.says("The shell checks for updates only when you ask.")) << page.shown("sentence");
    EXPECT_TRUE(box_checked(false));
    ASSERT_TRUE(page.click("auto-check"));
    EXPECT_TRUE(settings_hold("\"auto_check_enabled\": true")) << read_file(shell.settings_file());
    EXPECT_TRUE(page.says("The shell checks for updates by itself.")) << page.shown("sentence");
    ASSERT_TRUE(page.click("update-window"));
    EXPECT_TRUE(wait_viewable(kUpdateWindowTitle, kEventLimit));
    EXPECT_TRUE(page.says("The update window is open.")) << page.shown("sentence");

    // The language: the page comes back in it and says so.
    ASSERT_TRUE(page.pick("de"));
    EXPECT_TRUE(settings_hold("\"locale\": \"de\"")) << read_file(shell.settings_file());
    EXPECT_TRUE(
        poll_until([&] { return page.text("document.querySelector('h2').textContent") == "Die Shell ausprobieren"; },
                   kEventLimit));
    EXPECT_TRUE(page.says("Die Sprache der Shell ist jetzt Deutsch.")) << page.shown("sentence");
}

// Until a language is picked the page follows the system's language while
// the shell's own stays English: a pick of the page's language must still
// reach the shell.
struct SystemLanguage {
    const char* lang;
    const char* locale;
    const char* heading;   // of the page before the pick
    const char* sentence;  // after it
};
constexpr SystemLanguage kSystemLanguages[] = {
    {"de_DE.UTF-8", "de", "Die Shell ausprobieren", "Die Sprache der Shell ist jetzt Deutsch."},
    {"ja_JP.UTF-8", "ja", "シェルを試す", "シェルの言語は 日本語 になりました。"},
};

TEST(DemoPageEndToEnd, APickOfTheSystemsLanguageReachesTheShell) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    for (const auto& c : kSystemLanguages) {
        SCOPED_TRACE(c.lang);
        ShellProcess shell(std::string("demo-language-") + c.locale);
        shell.set_env("LANG", c.lang);
        shell.set_env("LC_ALL", "");
        shell.set_env("LC_MESSAGES", "");
        DemoPage page(shell);
        ASSERT_GT(shell.start(), 0);
        ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
        EXPECT_EQ(page.text("document.querySelector('h2').textContent"), c.heading);

        ASSERT_TRUE(page.pick(c.locale));
        EXPECT_TRUE(poll_until(
            [&] {
                return read_file(shell.settings_file()).find("\"locale\": \"" + std::string(c.locale) + "\"") !=
                       std::string::npos;
            },
            kEventLimit))
            << read_file(shell.settings_file());
        EXPECT_TRUE(page.says(c.sentence)) << page.shown("sentence");
    }
}

}  // namespace
}  // namespace lumovane::testing
