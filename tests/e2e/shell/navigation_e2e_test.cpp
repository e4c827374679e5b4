// End-to-end tests of the main window's navigation with the real shell and
// the fixture runtime: history around the start-up loading page, pages
// whose embedded frames go outside the runtime, and the page's own outside
// navigations, with stand-in outside servers that record what reaches them.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/navigation_support.h"
#include "tests/e2e/shell/remote_server.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

// The runtime comes after the loading page has been shown (or at least
// committed, on a loaded machine). Back on its first page stays there, the
// page alive; a page left for another of the runtime's is loaded afresh when
// Back returns to it, never restored with its connections closed.
TEST(ShellNavigation, HistoryNeverReturnsToTheLoadingPageNorToAKeptPage) {
    ShellProcess shell("history");
    shell.set_env("LUMOVANE_FIXTURE_MODE", "delay=8000");
    const auto requests =
        run_page_script(shell,
                        "if (location.search === '') {"
                        "  if (!sessionStorage.getItem('left')) {"
                        "    sessionStorage.setItem('left', '1');"
                        "    fetch('/first').then(() => fetch('/length?' + history.length));"
                        "    history.back();"
                        "    setTimeout(() => { fetch('/stayed').then(() => { location.href = '/?second'; }); }, 2000);"
                        "  } else { fetch('/returned'); }"
                        "} else if (location.search === '?second') {"
                        "  addEventListener('load', () => setTimeout(() => history.back(), 500));"
                        "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/first", kStartLimit)) << read_file(requests) << shell.err();
    EXPECT_TRUE(wait_for_request(requests, "/length?1", kEventLimit)) << "the loading page is in the history\n"
                                                              << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/stayed", kEventLimit)) << "Back left the runtime's first page\n"
                                                            << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/returned", kEventLimit)) << "Back restored a kept page\n" << read_file(requests);
    // The loading page was not shown again.
    auto phases = shell.phases();
    EXPECT_LE(std::count(phases.begin(), phases.end(), std::string("bootstrap_page_finished")), 1);
}

// Frames on the runtime's page go outside it in every way a page has: plain
// and hidden, nested in a frame of the runtime, in a shadow root, and one
// whose address keeps changing. None of them opens the browser, and a frame
// of the runtime still loads.
TEST(ShellNavigation, EmbeddedFramesNeverOpenTheBrowser) {
    ShellProcess shell("frames");
    put_fake_browser(shell, "exit 0");
    const auto requests = run_page_script(
        shell,
        "const outside = (n) => { const f = document.createElement('iframe'); f.hidden = true;"
        "  f.src = 'https://embed.example.test/frame?n=' + n; return f; };"
        "if (location.search === '') {"
        "  fetch('/frames').then(() => {"
        "    for (let i = 0; i < 100; ++i) document.body.appendChild(outside(i));"
        "    const host = document.createElement('div'); document.body.appendChild(host);"
        "    const shadow = host.attachShadow({mode: 'open'});"
        "    for (let i = 100; i < 199; ++i) shadow.appendChild(outside(i));"
        "    const moving = outside(199); document.body.appendChild(moving);"
        "    let step = 0; const timer = setInterval(() => { moving.src = 'https://moving.example.test/' + ++step; }, 100);"
        "    const nest = document.createElement('iframe'); nest.src = '/?nest'; document.body.appendChild(nest);"
        "    const own = document.createElement('iframe'); own.src = '/?inner'; document.body.appendChild(own);"
        "    setTimeout(() => { clearInterval(timer); fetch('/done?' + step); }, 3000);"
        "  });"
        "} else if (location.search === '?nest') {"
        "  for (let i = 0; i < 100; ++i) document.body.appendChild(outside('nested' + i));"
        "  fetch('/nested');"
        "} else if (location.search === '?inner') { fetch('/inner'); }");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/frames", kStartLimit)) << read_file(requests) << shell.err();
    ASSERT_TRUE(poll_until([&] { return read_file(requests).find("/done?") != std::string::npos; }, kEventLimit))
        << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/inner", kEventLimit)) << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/nested", kEventLimit)) << read_file(requests);
    // Openings still under way have their time to be recorded.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(read_file(shell.root() / "opened.txt"), "");
}

// The page's own navigations open the browser every time, however close
// together and without a gesture, and an embed does not take the sign-in's
// place: its start, a moment after an outside frame, still opens it.
TEST(ShellNavigation, ThePagesOwnNavigationsOpenEveryTime) {
    ShellProcess shell("own-navigations");
    put_fake_browser(shell, "exit 0");
    const std::string& authorize = kAuthorize;
    const auto requests = run_page_script(
        shell,
        "if (location.pathname === '/') {"
        "  fetch('/going').then(() => {"
        "    location.href = 'https://docs.example.test/one';"
        "    setTimeout(() => { location.href = 'https://docs.example.test/two'; }, 500);"
        "    setTimeout(() => { const f = document.createElement('iframe');"
        "      f.src = 'https://embed.example.test/player'; document.body.appendChild(f); }, 1000);"
        "    setTimeout(() => { location.href = '/auth/start?next=%2F'; }, 1300);"
        "  });"
        "} else if (new URLSearchParams(location.search).get('desktop') === '1') {"
        "  const f = document.createElement('iframe'); f.src = 'https://embed.example.test/badge';"
        "  document.body.appendChild(f);"
        "  setTimeout(() => { location.href = '" + authorize + "'; }, 300);"
        "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/going", kStartLimit)) << read_file(requests) << shell.err();
    ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= 3; }, kEventLimit))
        << read_file(shell.root() / "opened.txt") << read_file(requests) << shell.err();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(opened_lines(shell), (std::vector<std::string>{"https://docs.example.test/one",
                                                             "https://docs.example.test/two", authorize}));
    // The runtime's page stayed: the outside addresses never replaced it.
    EXPECT_NE(read_file(requests).find("/auth/start?next=%2F&desktop=1\n"), std::string::npos) << read_file(requests);
}

// The page goes outside in every way it has: a script navigation, a form
// POST, a redirect of the runtime, a link to "localhost" on the runtime's
// port, and a link the user clicks. Nothing of them reaches any server,
// outside (on a second loopback address, and on 127.0.0.1 at another port)
// or the runtime; the browser gets each address once. The page stays, and
// the click neither asks the page whether it may be left nor cuts its fetch.
TEST(ShellNavigation, OutsideNavigationsReachNoServerAndOpenTheBrowserOnce) {
    RemoteServer other_address("", "127.0.0.2");
    RemoteServer other_port("");
    ASSERT_TRUE(other_address.listening() && other_port.listening());
    ShellProcess shell("outside-navigations");
    put_fake_browser(shell, "exit 0");
    const auto gate = use_gate(shell);
    const std::string one = other_address.origin(), two = other_port.origin();
    const auto requests = run_page_script(
        shell, kWaitForGate +
                   "let step = 0;"
                   "if (location.pathname === '/') {"
                   "  addEventListener('beforeunload', () => { fetch('/beforeunload?' + step, {keepalive: true}); });"
                   "  const steps = ["
                   "    () => { location.href = '" + one + "/scripted'; },"
                   "    () => { const f = document.createElement('form'); f.method = 'post'; f.action = '" + two +
                   "/posted';"
                   "      const i = document.createElement('input'); i.name = 'token'; i.value = 'once';"
                   "      f.append(i); document.body.append(f); f.submit(); },"
                   "    () => { location.href = '/redirect?" + one + "/redirected'; },"
                   "    () => { location.href = 'http://localhost:' + location.port + '/by-name'; },"
                   "  ];"
                   "  (async () => {"
                   "    for (; step < steps.length; ++step) { steps[step](); await gate(step + 1); }"
                   "    document.body.innerHTML = '<a href=\"" + two + "/clicked\" style=\"position:fixed;"
                   "inset:0;display:block;background:#ccc\">outside</a>';"
                   "    fetch('/hold?8000').then(() => fetch('/held'), () => fetch('/held-failed'));"
                   "    fetch('/ready-to-click');"
                   "  })();"
                   "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_EQ(open_gate_after_each_opening(shell, gate, 4), 4u)
        << read_file(shell.root() / "opened.txt") << read_file(requests) << shell.err();
    ASSERT_TRUE(wait_for_request(requests, "/ready-to-click", kEventLimit)) << read_file(requests) << shell.err();
    ASSERT_TRUE(click_main_window());
    ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= 5; }, kEventLimit))
        << read_file(shell.root() / "opened.txt") << shell.err();
    EXPECT_TRUE(wait_for_request(requests, "/held", kEventLimit)) << "the click cut the page's fetch\n"
                                                                  << read_file(requests);
    // Openings and requests still under way have their time to be recorded.
    std::this_thread::sleep_for(2s);
    const auto opened = opened_lines(shell);
    ASSERT_EQ(opened.size(), 5u) << read_file(shell.root() / "opened.txt");
    EXPECT_EQ(opened[0], one + "/scripted");
    EXPECT_EQ(opened[1], two + "/posted");
    EXPECT_EQ(opened[2], one + "/redirected");
    EXPECT_TRUE(opened[3].starts_with("http://localhost:") && opened[3].ends_with("/by-name")) << opened[3];
    EXPECT_EQ(opened[4], two + "/clicked");
    EXPECT_EQ(other_address.requests(), "");
    EXPECT_EQ(other_port.requests(), "");
    const std::string runtime = read_file(requests);
    EXPECT_EQ(runtime.find("/by-name"), std::string::npos) << runtime;
    EXPECT_EQ(runtime.find("/beforeunload?4"), std::string::npos) << "the click asked the page\n" << runtime;
    EXPECT_EQ(runtime.find("/held-failed"), std::string::npos) << runtime;
}

// Outside frames of every kind stay empty: plain, on the other loopback
// address and port, in a shadow root, in a srcdoc frame, nested in a frame
// of the runtime, and one whose address changes thousands of times. None
// reaches its server (the one at "/" would ask with prompt()), none opens
// the browser, and the page's own outside navigation and its sign-in start
// open it afterwards as ever.
TEST(ShellNavigation, OutsideFramesStayEmptyAndOpenNothing) {
    RemoteServer other_address("prompt('an outside frame asks');", "127.0.0.2");
    RemoteServer other_port("prompt('an outside frame asks');");
    ASSERT_TRUE(other_address.listening() && other_port.listening());
    ShellProcess shell("outside-frames");
    put_fake_browser(shell, "exit 0");
    const std::string one = other_address.origin(), two = other_port.origin();
    const auto requests = run_page_script(
        shell,
        "const frame = (src) => { const f = document.createElement('iframe'); f.src = src; return f; };"
        "if (location.pathname === '/' && location.search === '') {"
        "  document.body.append(frame('" + one + "/'), frame('" + two + "/'));"
        "  const host = document.createElement('div'); document.body.append(host);"
        "  host.attachShadow({mode: 'open'}).append(frame('" + one + "/shadow'));"
        "  const doc = document.createElement('iframe');"
        "  doc.srcdoc = '<iframe src=\"" + two + "/in-srcdoc\"></iframe>'; document.body.append(doc);"
        "  document.body.append(frame('/?nest'));"
        "  const moving = frame('" + one + "/moving0'); document.body.append(moving);"
        "  let n = 0;"
        "  const move = () => { if (++n <= 2000) { moving.src = '" + one + "/moving' + n; setTimeout(move, 1); }"
        "    else fetch('/moved').then(() => { location.href = '" + two + "/own';"
        "      setTimeout(() => { location.href = '/auth/start?next=%2F'; }, 1000); }); };"
        "  move();"
        "} else if (location.search === '?nest') {"
        "  document.body.append(frame('" + two + "/nested')); fetch('/nest-ran');"
        "} else if (new URLSearchParams(location.search).get('desktop') === '1') {"
        "  setTimeout(() => { location.href = '" + kAuthorize + "'; }, 300);"
        "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/moved", kStartLimit)) << read_file(requests) << shell.err();
    EXPECT_TRUE(wait_for_request(requests, "/nest-ran", kEventLimit)) << read_file(requests);
    ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= 2; }, kEventLimit))
        << read_file(shell.root() / "opened.txt") << read_file(requests) << shell.err();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(opened_lines(shell), (std::vector<std::string>{two + "/own", kAuthorize}));
    EXPECT_EQ(other_address.requests(), "");
    EXPECT_EQ(other_port.requests(), "");
}

// The runtime answers the marked sign-in start with a redirect to the
// authorize address: the browser opens, the shell's load ends in no page,
// and the page that stays calls its commands as before.
TEST(ShellNavigation, ThePageThatStaysAfterADroppedSignInLoadStillCallsItsCommands) {
    ShellProcess shell("dropped-signin");
    put_fake_browser(shell, "exit 0");
    shell.set_env("LUMOVANE_FIXTURE_AUTH_REDIRECT", kAuthorize);
    const auto gate = use_gate(shell);
    const auto requests = run_page_script(
        shell, kWaitForGate +
                   "const call = (stage) => window.__lumovaneIpc.invoke('desktop_shell_preferences', {}).then("
                   "  () => fetch('/called?' + stage), (e) => fetch('/refused?' + stage + '&' + encodeURIComponent(e)));"
                   "if (location.pathname === '/') {"
                   "  call('before').then(() => { location.href = '/auth/start?next=%2F'; return gate(1); })"
                   "    .then(() => call('after'));"
                   "}");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/called?before", kStartLimit)) << read_file(requests) << shell.err();
    ASSERT_TRUE(poll_until([&] { return opened_lines(shell).size() >= 1; }, kEventLimit))
        << read_file(requests) << shell.err();
    EXPECT_EQ(opened_lines(shell), std::vector<std::string>{kAuthorize});
    write_file(gate, "1");
    ASSERT_TRUE(poll_until([&] { return read_file(requests).find("?after") != std::string::npos; }, kEventLimit))
        << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/called?after", kEventLimit)) << read_file(requests);
}

// A remembered port the web engine will not load (6000, an X server's) is
// passed over: the runtime runs on another port and its page shows.
TEST(ShellNavigation, ARememberedPortTheEngineRefusesGivesARuntimePageOnAnotherPort) {
    ShellProcess shell("refused-port");
    // Free, so that only the rule keeps the runtime off it.
    ASSERT_TRUE(listen_on_loopback(6000)) << "port 6000 is taken on this machine";
    std::filesystem::create_directories(shell.data_dir());
    write_file(shell.data_dir() / ".desktop-runtime-port", "6000\n");
    const auto requests = run_page_script(shell, "fetch('/shown?' + location.port);");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return read_file(requests).find("/shown?") != std::string::npos; }, kStartLimit))
        << read_file(requests) << shell.err();
    EXPECT_EQ(read_file(requests).find("/shown?6000"), std::string::npos) << read_file(requests);
}

// A remote server on a port the web engine will not load: it answers its
// readiness check, and the window, which the engine leaves blank, shows
// the failure page with the reason instead.
TEST(ShellNavigation, ARuntimePageTheEngineRefusesShowsTheFailurePage) {
    // Not 6000, which the remembered-port test beside it needs free.
    RemoteServer remote("fetch('/shown');", "127.0.0.1", 10080);
    ASSERT_TRUE(remote.listening()) << "port 10080 is taken on this machine";
    ShellProcess shell("refused-remote");
    write_file(shell.settings_file(), settings_file_text("remote", R"({"name": "Lab", "base_url": ")" +
                                                                       remote.origin() + R"(", "trusted_origin": ")" +
                                                                       remote.origin() + R"("})",
                                                         "en", "null"));
    ASSERT_GT(shell.start(), 0);
    EXPECT_TRUE(shell.wait_for_output("desktop startup failed: the runtime's page " + remote.origin() +
                                          " cannot be shown: the web engine refuses to load this address",
                                      kStartLimit))
        << shell.err();
    EXPECT_TRUE(shell.wait_for_phase("runtime_page_finished", kEventLimit)) << shell.err();
    EXPECT_EQ(remote.requests().find("/shown"), std::string::npos) << remote.requests();
}

// The stopped-runtime page takes the entry of the page whose runtime
// stopped, and the runtime's page started again takes the stopped page's:
// stops and starts leave the history as long as it was. Back on the stopped
// page reaches neither the dead runtime nor the browser, and Back after the
// start again never shows the stopped page.
TEST(ShellNavigation, StopsAndStartsAgainLeaveNoStoppedPageInTheHistory) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("stop-history");
    put_fake_browser(shell, "exit 0");
    MainScripts scripts(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    auto finished_pages = [&] {
        auto phases = shell.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    auto wait_pages = [&](long count) { return poll_until([&] { return finished_pages() >= count; }, kStartLimit); };
    // A second page of the runtime, so that Back has a runtime page to go to.
    long pages = finished_pages();
    ASSERT_EQ(scripts.run("location.href = '/?second', 'left'"), "\"left\"");
    ASSERT_TRUE(wait_pages(++pages)) << shell.err();
    ASSERT_EQ(scripts.run("history.length"), "2");

    const std::string kStoppedPage = "\"lumovane-startup-error:\"";
    const std::string kRefused = "refused a history step to http://127.0.0.1:";
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round));
        auto runtimes = child_processes(shell.pid(), "lumovane_deskto");
        ASSERT_EQ(runtimes.size(), 1u);
        ASSERT_EQ(::kill(runtimes[0].pid, SIGKILL), 0);
        ASSERT_TRUE(wait_pages(++pages)) << "the stopped page did not load\n" << shell.err();
        ASSERT_EQ(scripts.run("location.protocol"), kStoppedPage);
        EXPECT_EQ(scripts.run("history.length"), "2");
        if (round == 1) {
            // Back from the stopped page: the page before is the dead runtime's.
            ASSERT_EQ(scripts.run("history.back(), 'back'"), "\"back\"");
            EXPECT_TRUE(shell.wait_for_output(kRefused, kEventLimit)) << shell.err();
            EXPECT_EQ(scripts.run("location.protocol"), kStoppedPage);
        }
        ASSERT_EQ(scripts.run("document.querySelector('[data-action=\"restart-runtime\"]').click(), 'clicked'"),
                  "\"clicked\"");
        ASSERT_TRUE(wait_pages(++pages)) << "the runtime's page did not come back\n" << shell.err();
        EXPECT_EQ(scripts.run("location.protocol"), "\"http:\"");
        EXPECT_EQ(scripts.run("history.length"), "2");
    }

    // Back from the runtime's page goes to its page before when that is the
    // running runtime's (the same port again), else it is refused: never to
    // the stopped page.
    auto refusals = [&] {
        const std::string err = shell.err();
        long count = 0;
        for (auto at = err.find(kRefused); at != std::string::npos; at = err.find(kRefused, at + 1)) ++count;
        return count;
    };
    const long refused = refusals();
    ASSERT_EQ(scripts.run("history.back(), 'back'"), "\"back\"");
    ASSERT_TRUE(poll_until([&] { return finished_pages() > pages || refusals() > refused; }, kEventLimit))
        << shell.err();
    EXPECT_EQ(scripts.run("location.protocol"), "\"http:\"");
    EXPECT_EQ(read_file(shell.root() / "opened.txt"), "") << "the browser was opened";
}

}  // namespace
}  // namespace lumovane::testing
