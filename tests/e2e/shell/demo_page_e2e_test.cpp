// The demo runtime as a newcomer meets it: a page of its own at every
// address the tray panel opens, and a home page whose controls reach the
// shell through the real page commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DemoPageEndToEnd, EveryTrayAddressHasAPageAndTheControlsReachTheShell) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("demo-page");
    const auto scripts = shell.use_main_scripts();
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
    int number = 1;
    // The script hook answers a value, not a promise: the promise's value
    // is kept on the page and asked for until it is there.
    const auto settled = [&](const std::string& promise) {
        const std::string slot = "window.__demo" + std::to_string(number);
        run_main_script(shell, scripts, number++, promise + ".then(v => { " + slot + " = v; }); 'asked'");
        std::string answer;
        poll_until([&] { return (answer = run_main_script(shell, scripts, number++, slot + " || ''")) != "\"\""; },
                   kEventLimit);
        return answer;
    };
    for (const auto& a : addresses) {
        SCOPED_TRACE(a.address);
        const std::string script =
            std::string("fetch('") + a.address +
            "').then(r => r.text().then(t => { const d = new DOMParser().parseFromString(t, 'text/html');"
            " const row = d.querySelector('dd'); return r.status + '|' + d.querySelector('h1').textContent + '|' +"
            " (row ? row.textContent : '') + '|' + (d.querySelector('.stand-in') ? 'stand-in' : ''); }))";
        EXPECT_EQ(settled(script), "\"200|" + std::string(a.heading) + "|" + a.row + "|stand-in\"") << shell.err();
    }

    // Each control calls its command; what the shell did shows in the
    // settings file, the start-at-login entry and the page's answer line.
    const auto click = [&](const std::string& control) {
        return run_main_script(shell, scripts, number++,
                               "document.querySelector('[data-demo=\"answer\"]').textContent = '';"
                               " document.querySelector('[data-demo=\"" +
                                   control + "\"]').click(); 'clicked'");
    };
    const auto shown_answer = [&] {
        return run_main_script(shell, scripts, number++,
                               "document.querySelector('[data-demo=\"answer\"]').textContent");
    };
    const auto settings_hold = [&](const std::string& text) {
        return poll_until([&] { return read_file(shell.settings_file()).find(text) != std::string::npos; },
                          kEventLimit);
    };
    ASSERT_EQ(click("tray-on"), "\"clicked\"");
    EXPECT_TRUE(settings_hold("\"show_tray_icon\": true")) << read_file(shell.settings_file());
    ASSERT_EQ(click("shortcut-set"), "\"clicked\"");
    EXPECT_TRUE(settings_hold("\"code\": \"KeyK\"")) << read_file(shell.settings_file());
    ASSERT_EQ(click("login-on"), "\"clicked\"");
    const fs::path entry = shell.root() / "config" / "autostart" / "Lumovane.desktop";
    EXPECT_TRUE(poll_until([&] { return fs::exists(entry); }, kEventLimit));
    std::string answer;
    EXPECT_TRUE(poll_until([&] { return (answer = shown_answer()) != "\"\""; }, kEventLimit));
    EXPECT_EQ(answer.rfind("\"plugin:autostart|enable: ", 0), 0u) << answer;
    ASSERT_EQ(click("login-off"), "\"clicked\"");
    EXPECT_TRUE(poll_until([&] { return !fs::exists(entry); }, kEventLimit));
    ASSERT_EQ(click("tray-off"), "\"clicked\"");
    EXPECT_TRUE(settings_hold("\"show_tray_icon\": false")) << read_file(shell.settings_file());

    // The language: the page comes back in it.
    ASSERT_EQ(run_main_script(shell, scripts, number++,
                              "const s = document.querySelector('[data-demo=\"locale\"]'); s.value = 'de';"
                              " s.dispatchEvent(new Event('change')); 'changed'"),
              "\"changed\"");
    EXPECT_TRUE(settings_hold("\"locale\": \"de\"")) << read_file(shell.settings_file());
    EXPECT_TRUE(poll_until(
        [&] {
            return run_main_script(shell, scripts, number++, "document.querySelector('h2').textContent") ==
                   "\"Die Shell ausprobieren\"";
        },
        kEventLimit));
}

}  // namespace
}  // namespace lumovane::testing
