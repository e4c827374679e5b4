// What the runtime's page sees of the shell across starts and setting
// changes: its origin's storage, which the port is part of, and the language
// it is told the user prefers.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// The page's reports for `stage` (the fixture logs each request's target),
// once there are `count` of them or the limit has passed.
std::vector<platform::json::Value> page_reports(const fs::path& requests, const std::string& stage, std::size_t count,
                                                std::chrono::milliseconds limit) {
    const std::string marker = "/report?stage=" + stage + "&r=";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<platform::json::Value> found;
        const std::string log = read_file(requests);
        for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
            const auto end = log.find('\n', at);
            if (end == std::string::npos) break;
            auto value =
                platform::json::parse(percent_decode(log.substr(at + marker.size(), end - at - marker.size())));
            if (value.ok()) found.push_back(std::move(value).value());
        }
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
        std::this_thread::sleep_for(100ms);
    }
}

std::string text_of(const platform::json::Value& report, const char* key) {
    const std::string* text = report.get(key).as_string();
    return text == nullptr ? "(" + compact(report.get(key)) + ")" : *text;
}

// Reports its port and what its origin's local storage kept, then stores a
// value there and gives the engine time to write it out.
const char* const kPageKeepsStorage =
    "if (location.pathname === '/') { (async () => {"
    " const kept = localStorage.getItem('kept');"
    " localStorage.setItem('kept', 'stored-by-the-page');"
    " await new Promise((done) => setTimeout(done, 1500));"
    " await fetch('/report?stage=look&r=' + encodeURIComponent(JSON.stringify({port: location.port, kept})));"
    " })(); }";

// One start of `shell` with kPageKeepsStorage: what its page reported, then
// the shell is stopped.
platform::json::Value start_and_look(ShellProcess& shell, const fs::path& requests) {
    fs::remove(requests);
    const pid_t pid = shell.start();
    EXPECT_GT(pid, 0);
    auto reports = page_reports(requests, "look", 1, kStartLimit);
    EXPECT_EQ(reports.size(), 1u) << shell.err();
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(shell.wait_exit(30s, pid).has_value());
    return reports.empty() ? platform::json::Value{} : reports.front();
}

// Another program holds the preferred port (in test builds a stand-in the
// test holds) at every start: the runtime takes the port it had the last
// time, so the page's origin, and its storage, stay the same; once that one
// is taken as well, the system gives one and the start goes on.
TEST(WebViewEndToEnd, ThePagesStorageOutlivesARestartWhileThePreferredPortIsTaken) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "standing in for the preferred port needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    uint16_t preferred = 0;
    const platform::UniqueFd holder = listen_on_loopback(0, &preferred);
    ASSERT_TRUE(holder.valid());
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_TEST_PREFERRED_PORT", std::to_string(preferred));
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kPageKeepsStorage);

    const auto run_once = [&] { return start_and_look(shell, requests); };

    const platform::json::Value first = run_once();
    const std::string port = text_of(first, "port");
    EXPECT_NE(port, std::to_string(preferred));
    EXPECT_EQ(text_of(first, "kept"), "(null)");
    const fs::path record = shell.data_dir() / ".desktop-runtime-port";
    struct stat info {};
    EXPECT_EQ(::stat(record.c_str(), &info), 0) << "the port is recorded";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(record), port + "\n");

    const platform::json::Value second = run_once();
    EXPECT_EQ(text_of(second, "port"), port) << "the runtime took another port";
    EXPECT_EQ(text_of(second, "kept"), "stored-by-the-page") << "the page's storage was lost";

    // The remembered port is taken now too.
    const platform::UniqueFd other = listen_on_loopback(static_cast<uint16_t>(std::stoi(port)));
    ASSERT_TRUE(other.valid());
    const platform::json::Value third = run_once();
    const std::string third_port = text_of(third, "port");
    EXPECT_NE(third_port, port);
    EXPECT_NE(third_port, std::to_string(preferred));
    EXPECT_EQ(read_file(record), third_port + "\n");
    EXPECT_EQ(shell.log().find("retrying transient"), std::string::npos) << shell.log();
}

// The preferred port was taken at the first start and is free at the next:
// the runtime keeps the port it had, so the page keeps its origin and its
// storage.
TEST(WebViewEndToEnd, ThePagesStorageOutlivesARestartOnceThePreferredPortIsFree) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "standing in for the preferred port needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    uint16_t preferred = 0;
    platform::UniqueFd holder = listen_on_loopback(0, &preferred);
    ASSERT_TRUE(holder.valid());
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_TEST_PREFERRED_PORT", std::to_string(preferred));
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kPageKeepsStorage);

    const platform::json::Value first = start_and_look(shell, requests);
    const std::string port = text_of(first, "port");
    ASSERT_NE(port, std::to_string(preferred));
    EXPECT_EQ(text_of(first, "kept"), "(null)");

    holder.reset();
    const platform::json::Value second = start_and_look(shell, requests);
    EXPECT_EQ(text_of(second, "port"), port) << "the runtime took the preferred port instead of its own";
    EXPECT_EQ(text_of(second, "kept"), "stored-by-the-page") << "the page's storage was lost";
    EXPECT_EQ(read_file(shell.data_dir() / ".desktop-runtime-port"), port + "\n");
}

// Reports the languages the page is told and what its Intl makes of the
// first; on its first load it then changes the shell's locale, reports
// again without loading anew, and loads anew.
const char* const kPageLooksAtItsLanguage =
    "if (location.pathname === '/') { (async () => {"
    " const look = async (stage) => {"
    "  let formatted;"
    "  try { formatted = new Intl.NumberFormat(navigator.language).format(1234.5); }"
    "  catch (e) { formatted = e.name; }"
    "  let accept = await (await fetch('/accept-language')).text();"
    // The engine hands new languages to its network process apart from the
    // page's own process, so a request made at the page's languagechange can
    // still carry the earlier header for a moment.
    "  for (let i = 0; stage === 'changed' && !accept.startsWith(navigator.language) && i < 100; ++i) {"
    "   await new Promise((done) => setTimeout(done, 100));"
    "   accept = await (await fetch('/accept-language')).text();"
    "  }"
    "  await fetch('/report?stage=' + stage + '&r=' + encodeURIComponent(JSON.stringify("
    "   {language: navigator.language, languages: navigator.languages.join(','), formatted, accept})));"
    " };"
    " await look('look');"
    " if (sessionStorage.getItem('changed') || !window.__lumovaneIpc) return;"
    " sessionStorage.setItem('changed', '1');"
    " const changed = new Promise((done) => { window.addEventListener('languagechange', done); setTimeout(done, 5000); "
    "});"
    " await window.__lumovaneIpc.invoke('desktop_shell_set_locale', {locale: 'pt-BR'});"
    " await changed;"
    " await look('changed');"
    " location.reload();"
    " })(); }";

// The runtime stopped and its port was taken when "Start Again" started it
// anew on another: that one is the runtime's from then on, also at the next
// start when the first is free again, so the page keeps what it stored there.
TEST(WebViewEndToEnd, ThePortAStartAgainTookIsKeptAtTheNextStart) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "standing in for the preferred port needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    uint16_t preferred = 0;
    {
        // A port that is free now, standing in for the preferred one.
        const platform::UniqueFd probe = listen_on_loopback(0, &preferred);
        ASSERT_TRUE(probe.valid());
    }
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    const fs::path scripts = shell.use_main_scripts();
    shell.set_env("LUMOVANE_TEST_PREFERRED_PORT", std::to_string(preferred));
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kPageKeepsStorage);

    ASSERT_GT(shell.start(), 0);
    auto looks = page_reports(requests, "look", 1, kStartLimit);
    ASSERT_EQ(looks.size(), 1u) << shell.err();
    ASSERT_EQ(text_of(looks[0], "port"), std::to_string(preferred)) << "another program took the port meanwhile";
    auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
    ASSERT_EQ(runtimes.size(), 1u);
    ASSERT_EQ(::kill(runtimes[0].pid, SIGKILL), 0);
    const auto failure_page_shown = [&] {
        const auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished")) >= 2;
    };
    ASSERT_TRUE(poll_until(failure_page_shown, kStartLimit)) << shell.err();

    // The runtime's port is another program's now.
    platform::UniqueFd holder = listen_on_loopback(preferred);
    ASSERT_TRUE(holder.valid());
    write_file(scripts / "1.js", "document.querySelector('[data-action=\"restart-runtime\"]').click(), 'clicked'");
    looks = page_reports(requests, "look", 2, kStartLimit);
    ASSERT_EQ(looks.size(), 2u) << shell.err();
    const std::string port = text_of(looks[1], "port");
    ASSERT_NE(port, std::to_string(preferred));
    EXPECT_EQ(read_file(shell.data_dir() / ".desktop-runtime-port"), port + "\n");
    ::kill(shell.pid(), SIGTERM);
    ASSERT_TRUE(shell.wait_exit(30s).has_value());

    holder.reset();
    const platform::json::Value next = start_and_look(shell, requests);
    EXPECT_EQ(text_of(next, "port"), port) << "the runtime went back to the port it had before";
    EXPECT_EQ(text_of(next, "kept"), "stored-by-the-page") << "the page's storage was lost";
}

// Reports the language the page is told, after calling the shell with
// `call` (a script expression, or none) and what that answered.
std::string page_reporting_its_language(const std::string& call) {
    return "if (location.pathname === '/') { (async () => {"
           " const language = navigator.language;"
           " let answer = null;"
           " try { answer = " + (call.empty() ? std::string("null") : "await " + call) + "; }"
           " catch (e) { answer = 'error: ' + e; }"
           " await fetch('/report?stage=language&r=' + encodeURIComponent(JSON.stringify("
           "  {language, answer: JSON.stringify(answer)})));"
           " })(); }";
}

// Under a German system locale the page follows it until the user picks a
// language: another setting's save (which writes the default "en" locale)
// changes nothing at the next start; a picked "en" stays at the next.
TEST(WebViewEndToEnd, ThePageFollowsTheSystemLocaleUntilALanguageIsPicked) {
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LANG", "de_DE.UTF-8");
    shell.set_env("LC_ALL", "");
    shell.set_env("LC_MESSAGES", "");
    shell.set_env("LANGUAGE", "");
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    const struct {
        const char* name;
        const char* call;
        const char* language;  // at this start, before the call
        const char* answer;
    } starts[] = {
        {"the first start saves the tray setting",
         "window.__lumovaneIpc.invoke('desktop_shell_set_tray_visible', {showTrayIcon: false})", "de-DE",
         R"({"show_tray_icon":false,"tray_available":true,"runtime_profile":"local"})"},
        {"the next start picks English", "window.__lumovaneIpc.invoke('desktop_shell_set_locale', {locale: 'en'})",
         "de-DE", "\"en\""},
        {"the start after it", "", "en", "null"},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        fs::remove(requests);
        shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", page_reporting_its_language(start.call));
        const pid_t pid = shell.start();
        ASSERT_GT(pid, 0);
        const auto reports = page_reports(requests, "language", 1, kStartLimit);
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(shell.wait_exit(30s, pid).has_value());
        ASSERT_EQ(reports.size(), 1u) << shell.err();
        EXPECT_EQ(text_of(reports[0], "language"), start.language);
        EXPECT_EQ(text_of(reports[0], "answer"), start.answer);
        // The settings file keeps its members: the locale is "en" throughout.
        EXPECT_EQ(read_file(shell.settings_file()), settings_file_text("local", "null", "en", "null"));
    }
}

// Whether the engine composites the loading page in 3D, which it tells the
// page through a media query only a compositing view matches.
constexpr const char* kComposites = "matchMedia('(-webkit-transform-3d)').matches";

// The web views composite only on a GL renderer with hardware: the session's
// display (Xvfb) offers none, so the main window runs without compositing
// and says why in the log, unless the override asks for it.
TEST(WebViewEndToEnd, TheMainWindowCompositesOnlyWhereGLHasHardwareUnlessTold) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "asking the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    struct {
        const char* override_value;  // null: unset
        const char* answer;
        const char* logged;
    } cases[] = {
        {nullptr, "false", "webview compositing: off (no GL with hardware on the display: "},
        {"accelerated", "true", "webview compositing: accelerated (LUMOVANE_WEBVIEW_COMPOSITING=accelerated)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_value ? c.override_value : "no override");
        ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const fs::path scripts = shell.use_main_scripts();
        shell.set_env("LUMOVANE_FIXTURE_MODE", "never-listen");
        shell.set_env("WEBKIT_DISABLE_COMPOSITING_MODE", "0");
        if (c.override_value) shell.set_env("LUMOVANE_WEBVIEW_COMPOSITING", c.override_value);
        ASSERT_GT(shell.start(), 0);
        ASSERT_TRUE(shell.wait_for_phase("bootstrap_page_finished", kStartLimit)) << shell.err();
        write_file(scripts / "1.js", kComposites);
        EXPECT_TRUE(poll_until([&] { return !script_answer(shell, 1).empty(); }, kEventLimit)) << shell.err();
        EXPECT_EQ(script_answer(shell, 1), c.answer);
        EXPECT_NE(shell.out().find(c.logged), std::string::npos) << shell.out();
    }
}

// Under the C locale the page sees `language` (English rather than "C",
// which its Intl refuses, when no locale is stored); a new locale reaches
// the page at once, without loading it anew.
void expect_page_language(const char* stored_locale, const std::string& language, const std::string& formatted) {
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LANG", "C.UTF-8");
    shell.set_env("LC_ALL", "");
    shell.set_env("LC_MESSAGES", "");
    shell.set_env("LANGUAGE", "");
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kPageLooksAtItsLanguage);
    if (stored_locale) write_file(shell.settings_file(), settings_file_text("local", "null", stored_locale, "null"));
    ASSERT_GT(shell.start(), 0);

    const auto looks = page_reports(requests, "look", 2, kStartLimit);
    ASSERT_EQ(looks.size(), 2u) << shell.err();
    EXPECT_EQ(text_of(looks[0], "language"), language);
    EXPECT_EQ(text_of(looks[0], "languages"), language);
    EXPECT_EQ(text_of(looks[0], "formatted"), formatted);
    EXPECT_EQ(text_of(looks[0], "accept").rfind(language, 0), 0u) << text_of(looks[0], "accept");

    const auto changed = page_reports(requests, "changed", 1, kEventLimit);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(text_of(changed[0], "language"), "pt-BR") << "without loading the page anew";
    EXPECT_EQ(text_of(changed[0], "formatted"), "1.234,5");
    EXPECT_EQ(text_of(changed[0], "accept").rfind("pt-BR", 0), 0u) << text_of(changed[0], "accept");
    EXPECT_EQ(text_of(looks[1], "language"), "pt-BR") << "loaded anew";
    EXPECT_EQ(text_of(looks[1], "accept").rfind("pt-BR", 0), 0u) << text_of(looks[1], "accept");
    EXPECT_EQ(read_file(shell.settings_file()), settings_file_text("local", "null", "pt-BR", "null"));
}

TEST(WebViewEndToEnd, UnderTheCLocaleWithoutAStoredLocaleThePageSeesEnglish) {
    expect_page_language(nullptr, "en-US", "1,234.5");
}

TEST(WebViewEndToEnd, ThePageSeesTheStoredLocale) { expect_page_language("de", "de", "1.234,5"); }

}  // namespace
}  // namespace lumovane::testing
