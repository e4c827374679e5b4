// End-to-end tests of the main window following the active runtime: a
// profile the page changes, a remote server on an IPv6 address or behind a
// redirect to another origin, a local runtime whose own page sends the
// window away, and the main frame's own redirects among busy frames.
// Stand-in servers record what reached them, the stand-in browser what it
// was asked to open.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/navigation_support.h"
#include "tests/e2e/shell/remote_server.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

std::string remote_settings(const RemoteServer& remote, const std::string& locale = "en") {
    return settings_file_text("remote",
                              R"({"name": "Lab", "base_url": ")" + remote.origin() + R"(", "trusted_origin": ")" +
                                  remote.origin() + R"("})",
                              locale, "null");
}

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

// The local runtime's page stores a remote server and goes there: the
// server's page loads in the window and runs. That page then goes to a page
// of the local runtime, which is no longer the active one: the browser gets
// it once and the local runtime is not asked for it.
TEST(ActiveRuntime, ASavedRemoteServerLoadsAndTheOldLocalPagesGoToTheBrowser) {
    RemoteServer remote(
        "fetch('/ran').then(() => {"
        "  const local = new URLSearchParams(location.search).get('from');"
        "  if (local) location.href = local + '/?again';"
        "});");
    ASSERT_TRUE(remote.listening());
    ShellProcess shell("save-remote");
    put_fake_browser(shell, "exit 0");
    const auto requests = run_page_script(
        shell,
        "if (location.search === '') {"
        "  window.__lumovaneIpc.invoke('desktop_runtime_save_remote', {baseUrl: '" + remote.origin() +
            "', name: 'Lab'})"
        "    .then((state) => fetch('/saved?' + state.active_profile))"
        "    .then(() => { location.href = '" + remote.origin() + "/?from=' + encodeURIComponent(location.origin); },"
        "          (e) => fetch('/refused?' + encodeURIComponent(String(e))));"
        "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/saved?remote", kStartLimit)) << read_file(requests) << shell.err();
    ASSERT_TRUE(poll_until([&] { return remote.requests().find("/ran\n") != std::string::npos; }, kEventLimit))
        << "the remote page did not run\n" << remote.requests() << shell.err();
    ASSERT_TRUE(poll_until([&] { return !opened_lines(shell).empty(); }, kEventLimit)) << shell.err();
    // Openings and requests still under way have their time to be recorded.
    std::this_thread::sleep_for(2s);
    const auto opened = opened_lines(shell);
    ASSERT_EQ(opened.size(), 1u) << read_file(shell.root() / "opened.txt");
    EXPECT_TRUE(opened[0].starts_with("http://127.0.0.1:") && opened[0].ends_with("/?again")) << opened[0];
    EXPECT_EQ(read_file(requests).find("/?again"), std::string::npos) << read_file(requests);
    EXPECT_EQ(shell.err().find("could not load a page of its own"), std::string::npos) << shell.err();
}

// A remote server's page switches the profile to the local runtime, which
// navigates nothing; the page's next document of that server does not load
// in the window but goes to the browser, once.
TEST(ActiveRuntime, AfterUseLocalTheRemoteServersNewDocumentsDoNotLoad) {
    RemoteServer remote(
        "if (location.search === '') {"
        "  window.__lumovaneIpc.invoke('desktop_runtime_use_local', {})"
        "    .then((state) => fetch('/switched?' + state.active_profile))"
        "    .then(() => { location.href = '/?next'; });"
        "} else { fetch('/next-ran'); }");
    ASSERT_TRUE(remote.listening());
    ShellProcess shell("use-local");
    put_fake_browser(shell, "exit 0");
    write_file(shell.settings_file(), remote_settings(remote));
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return remote.requests().find("/switched?local\n") != std::string::npos; },
                           kStartLimit))
        << remote.requests() << shell.err();
    ASSERT_TRUE(poll_until([&] { return !opened_lines(shell).empty(); }, kEventLimit)) << shell.err();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(opened_lines(shell), std::vector<std::string>{remote.origin() + "/?next"});
    EXPECT_EQ(remote.requests().find("/?next"), std::string::npos) << remote.requests();
    EXPECT_EQ(remote.requests().find("/next-ran"), std::string::npos) << remote.requests();
}

// Five frames of the runtime load an address of it that redirects outside,
// every 30 ms, while the page goes twelve times to an address of the
// runtime that redirects to an outside page of its own: the browser gets
// each of the page's targets, in order, and never a frame's. Nothing
// reaches the outside server.
TEST(ActiveRuntime, FramesRedirectingOutsideNeverTakeThePagesOwnRedirects) {
    RemoteServer outside("", "127.0.0.2");
    ASSERT_TRUE(outside.listening());
    ShellProcess shell("busy-redirects");
    put_fake_browser(shell, "exit 0");
    const auto gate = use_gate(shell);
    const std::string out = outside.origin();
    const auto requests = run_page_script(
        shell, kWaitForGate +
                   "if (location.search === '') {"
                   "  const frames = [];"
                   "  for (let i = 0; i < 5; ++i) { const f = document.createElement('iframe');"
                   "    document.body.append(f); frames.push(f); }"
                   "  let k = 0;"
                   "  setInterval(() => { for (const f of frames) f.src = '/redirect?" + out +
                   "/frame-target?' + ++k; }, 30);"
                   "  (async () => {"
                   "    for (let n = 1; n <= 12; ++n) { location.href = '/redirect?" + out +
                   "/page-target?' + n; await gate(n); }"
                   "    fetch('/done');"
                   "  })();"
                   "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_EQ(open_gate_after_each_opening(shell, gate, 12), 12u) << read_file(shell.root() / "opened.txt") << shell.err();
    ASSERT_TRUE(wait_for_request(requests, "/done", kEventLimit)) << shell.err();
    std::this_thread::sleep_for(2s);
    std::vector<std::string> expected;
    for (int n = 1; n <= 12; ++n) expected.push_back(out + "/page-target?" + std::to_string(n));
    EXPECT_EQ(opened_lines(shell), expected);
    EXPECT_EQ(outside.requests(), "");
}

// Five frames are given a new address of the runtime every 3 ms while the
// sign-in starts five times: each start opens the browser at the authorize
// address the runtime sends the marked start page on to. The frames' loads
// hold the engine's connections to the runtime, so the starts are made
// from the shell's side rather than timed by the page's fetches.
TEST(ActiveRuntime, BusyFramesNeverDropASignInStart) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("busy-signin");
    put_fake_browser(shell, "exit 0");
    shell.set_env("LUMOVANE_FIXTURE_AUTH_REDIRECT", kAuthorize);
    const auto requests = run_page_script(
        shell,
        "if (location.pathname === '/' && location.search === '') {"
        "  fetch('/churning');"
        "  const frames = [];"
        "  for (let i = 0; i < 5; ++i) { const f = document.createElement('iframe');"
        "    document.body.append(f); frames.push(f); }"
        "  let k = 0;"
        "  setInterval(() => { for (const f of frames) f.src = '/hold?20&f=' + ++k; }, 3);"
        "}");
    MainScripts scripts(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/churning", kStartLimit)) << shell.err();
    for (std::size_t n = 1; n <= 5; ++n) {
        ASSERT_EQ(scripts.run("location.href = '/auth/start?next=%2F&n=" + std::to_string(n) + "', 'went'"),
                  "\"went\"");
        ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= n; }, kEventLimit))
            << "sign-in start " << n << "\n" << shell.err();
    }
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(opened_lines(shell), std::vector<std::string>(5, kAuthorize));
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(count_of(read_file(requests), "/auth/start?next=%2F&n=" + std::to_string(n) + "&desktop=1\n"), 1u);
}

// A remote server given by its IPv6 address opens at start: the server is
// asked whether it is ready and for its page, the page runs and calls the
// shell, and the settings keep the remote profile.
TEST(ActiveRuntime, AnIpv6RemoteServerOpensAtStartAndKeepsItsProfile) {
    RemoteServer remote(
        "window.__lumovaneIpc.invoke('desktop_runtime_profile', {})"
        "  .then((state) => fetch('/profile?' + state.active_profile),"
        "        (e) => fetch('/refused?' + encodeURIComponent(String(e))));",
        "::1");
    ASSERT_TRUE(remote.listening()) << "no IPv6 loopback on this machine";
    ShellProcess shell("ipv6-remote");
    put_fake_browser(shell, "exit 0");
    const std::string settings = remote_settings(remote);
    write_file(shell.settings_file(), settings);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return remote.requests().find("/profile?") != std::string::npos; }, kStartLimit))
        << remote.requests() << shell.err();
    EXPECT_NE(remote.requests().find("/__desktop/remote-ready\n"), std::string::npos) << remote.requests();
    EXPECT_NE(remote.requests().find("/profile?remote\n"), std::string::npos) << remote.requests();
    EXPECT_EQ(read_file(shell.settings_file()), settings);
    EXPECT_EQ(read_file(shell.root() / "opened.txt"), "");
}

// A remote server behind a sign-in elsewhere answers its root with a
// redirect to another origin: the browser gets that address once, and the
// window shows the recovery page saying where the server sent it, in the
// page's language, instead of staying blank. Its Retry goes the same way.
TEST(ActiveRuntime, ARemoteRootThatRedirectsElsewhereEndsOnTheRecoveryPage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the main window needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    RemoteServer sign_in("", "127.0.0.2");
    RemoteServer remote("fetch('/shown');");
    ASSERT_TRUE(sign_in.listening() && remote.listening());
    const std::string target = sign_in.origin() + "/login?state=abc";
    remote.redirect_root_to(target);
    ShellProcess shell("remote-redirect");
    put_fake_browser(shell, "exit 0");
    write_file(shell.settings_file(), remote_settings(remote, "de"));
    MainScripts scripts(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return !opened_lines(shell).empty(); }, kStartLimit)) << shell.err();
    const std::string error_field = "document.querySelector('[data-field=\"error\"]').textContent";
    ASSERT_TRUE(poll_until([&] { return scripts.run("location.href") == "\"lumovane-recovery://localhost/remote-runtime\""; },
                           kEventLimit))
        << scripts.run("location.href") << shell.err();
    const std::string shown = scripts.run(error_field);
    EXPECT_NE(shown.find(sign_in.origin()), std::string::npos) << shown;
    EXPECT_NE(shown.find("Webbrowser"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("/login"), std::string::npos) << "the page shows more than the origin: " << shown;
    EXPECT_TRUE(wait_viewable("Lumovane", kEventLimit));

    ASSERT_EQ(scripts.run("document.querySelector('[data-action=\"retry\"]').click(), 'clicked'"), "\"clicked\"");
    ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= 2; }, kEventLimit)) << shell.err();
    ASSERT_TRUE(poll_until([&] { return scripts.run(error_field).find(sign_in.origin()) != std::string::npos &&
                                        scripts.run("document.querySelector('[data-action=\"retry\"]').disabled") ==
                                            "false"; },
                           kEventLimit))
        << scripts.run(error_field) << shell.err();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(opened_lines(shell), (std::vector<std::string>{target, target}));
    EXPECT_EQ(sign_in.requests(), "");
    EXPECT_EQ(remote.requests().find("/shown"), std::string::npos) << remote.requests();
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// The local runtime's own first page sends the window elsewhere: the
// browser gets the address and the window the failure page, which shows at
// once while the runtime, slow to end, is still stopping.
TEST(ActiveRuntime, ALocalRootThatRedirectsElsewhereEndsOnTheFailurePage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the main window needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    RemoteServer sign_in("", "127.0.0.2");
    ASSERT_TRUE(sign_in.listening());
    const std::string target = sign_in.origin() + "/login?state=abc";
    ShellProcess shell("local-redirect");
    put_fake_browser(shell, "exit 0");
    shell.set_env("LUMOVANE_FIXTURE_ROOT_REDIRECT", target);
    // Half a minute to end once asked, which the stop waits out.
    shell.set_env("LUMOVANE_FIXTURE_MODE", "stop-delay=30000");
    shell.set_env("LUMOVANE_TEST_STOP_LIMITS_MS", "60000,2000");
    MainScripts scripts(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return !opened_lines(shell).empty(); }, kStartLimit)) << shell.err();
    ASSERT_TRUE(poll_until([&] { return scripts.run("location.href") == "\"lumovane-startup-error://localhost/startup-error\""; },
                           kEventLimit))
        << scripts.run("location.href") << shell.err();
    const std::string report = read_file(shell.root() / "fixture-report.txt");
    EXPECT_EQ(report.find("end="), std::string::npos) << "the page waited for the runtime to end";
    EXPECT_TRUE(shell.wait_for_output("demo runtime: stopping in 30000 ms", kEventLimit)) << shell.err();
    const std::string shown = scripts.run("document.querySelector('[data-field=\"error\"]').textContent");
    EXPECT_NE(shown.find(sign_in.origin()), std::string::npos) << shown;
    EXPECT_EQ(shown.find("/login"), std::string::npos) << "the page shows more than the origin: " << shown;
    EXPECT_EQ(opened_lines(shell), std::vector<std::string>{target});
    EXPECT_EQ(sign_in.requests(), "");
    for (pid_t child : children_of(shell.pid())) ::kill(child, SIGKILL);
}

// The recovery page's Open Local Settings, while the remote server is down,
// shows the local runtime's settings in the window, not in the browser.
TEST(ActiveRuntime, TheRecoveryPagesLocalSettingsOpenInTheWindow) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    std::string down;
    {
        // A port nothing listens on once the stand-in is gone.
        RemoteServer gone("");
        ASSERT_TRUE(gone.listening());
        down = gone.origin();
    }
    ShellProcess shell("recovery-settings");
    put_fake_browser(shell, "exit 0");
    const auto requests = run_page_script(shell, "fetch('/settings-ran?' + location.search.slice(1));");
    write_file(shell.settings_file(),
               settings_file_text("remote",
                                  R"({"name": "Lab", "base_url": ")" + down + R"(", "trusted_origin": ")" + down +
                                      R"("})",
                                  "en", "null"));
    MainScripts scripts(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return scripts.run("location.protocol") == "\"lumovane-recovery:\""; }, kStartLimit))
        << shell.err();
    ASSERT_EQ(scripts.run("document.querySelector('[data-action=\"settings\"]').click(), 'clicked'"), "\"clicked\"");
    ASSERT_TRUE(wait_for_request(requests, "/settings-ran?settings_tab=desktop", kStartLimit))
        << read_file(requests) << shell.err();
    EXPECT_EQ(scripts.run("location.search"), "\"?settings_tab=desktop\"");
    EXPECT_EQ(read_file(shell.root() / "opened.txt"), "");
}

}  // namespace
}  // namespace lumovane::testing
