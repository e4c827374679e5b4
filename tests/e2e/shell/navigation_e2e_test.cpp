// End-to-end tests of the main window's navigation with the real shell and
// the fixture runtime: history around the start-up loading page, and pages
// whose embedded frames navigate outside the runtime.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;

// The runtime's page runs `script` and the runtime logs what it is asked for.
std::filesystem::path run_page_script(ShellProcess& shell, const std::string& script) {
    const auto requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", script);
    return requests;
}

bool wait_for_request(const std::filesystem::path& log, const std::string& target, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (read_file(log).find(target + "\n") == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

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
    EXPECT_TRUE(wait_for_request(requests, "/length?1", 10s)) << "the loading page is in the history\n"
                                                              << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/stayed", 20s)) << "Back left the runtime's first page\n"
                                                            << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/returned", 20s)) << "Back restored a kept page\n" << read_file(requests);
    // The loading page was not shown again.
    auto phases = shell.phases();
    EXPECT_LE(std::count(phases.begin(), phases.end(), std::string("bootstrap_page_finished")), 1);
}

// Hidden frames on the runtime's page load outside it, unasked: they reach
// the browser at most once a second, and a frame of the runtime still loads.
TEST(ShellNavigation, EmbeddedFramesOpenTheBrowserAtMostOnceASecond) {
    ShellProcess shell("frames");
    put_fake_browser(shell, "exit 0");
    const auto requests = run_page_script(shell,
                                          "if (location.search === '') {"
                                          "  fetch('/frames').then(() => {"
                                          "    for (let i = 0; i < 300; ++i) {"
                                          "      const frame = document.createElement('iframe');"
                                          "      frame.hidden = true;"
                                          "      frame.src = 'https://embed.example.test/frame?n=' + i;"
                                          "      document.body.appendChild(frame);"
                                          "    }"
                                          "    const own = document.createElement('iframe');"
                                          "    own.src = '/?inner';"
                                          "    document.body.appendChild(own);"
                                          "    setTimeout(() => fetch('/done'), 3000);"
                                          "  });"
                                          "} else if (location.search === '?inner') { fetch('/inner'); }");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(wait_for_request(requests, "/frames", kStartLimit)) << read_file(requests) << shell.err();
    const auto frames_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for_request(requests, "/done", 30s)) << read_file(requests);
    EXPECT_TRUE(wait_for_request(requests, "/inner", 10s)) << read_file(requests);
    // Openings still under way have their time to be recorded.
    std::this_thread::sleep_for(2s);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - frames_at);
    const std::string opened = read_file(shell.root() / "opened.txt");
    const auto openings = std::count(opened.begin(), opened.end(), '\n');
    EXPECT_LE(openings, seconds.count() + 1) << opened;
}

}  // namespace
}  // namespace lumovane::testing
