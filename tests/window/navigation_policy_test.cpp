#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "src/window/navigation_policy.h"
#include "tests/signin/stderr_capture.h"

namespace {

using lumovane::DesktopRuntimeConfig;
using lumovane::FrameScope;
using lumovane::NavigationDecision;
using lumovane::RemoteServer;
using lumovane::RuntimeProfile;
using platform::url::Url;

constexpr auto allow = NavigationDecision::allow;
constexpr auto deny = NavigationDecision::deny;
constexpr auto ask_if_main = NavigationDecision::ask_if_main;

const std::string kRuntime = "http://127.0.0.1:51883";
const std::string kAuthorize = std::string(lumovane::product_web_origin()) +
                               "/api/lumovane/auth/authorize?client=lumovane";

// The shell operations a decision may trigger, recorded in the order asked.
struct FakeShell {
    platform::Result<DesktopRuntimeConfig> settings = DesktopRuntimeConfig{};
    std::optional<uint16_t> port = 51883;
    std::optional<std::string> auth_url;
    platform::Status load_result;
    platform::Status auth_result;
    platform::Status open_result;
    // Set: the browser stays open, its outcome waits in `running`.
    bool browser_runs_on = false;
    std::vector<std::pair<lumovane::OpenerDone, platform::Status>> running;
    std::vector<std::string> calls;
    std::vector<std::string> log_lines;

    void opened(lumovane::OpenerDone done, const platform::Status& result) {
        if (browser_runs_on) {
            running.emplace_back(std::move(done), result);
        } else {
            done(result);
        }
    }

    lumovane::MainNavigationServices services() {
        lumovane::MainNavigationServices s;
        s.load_settings = [this] { return settings; };
        s.local_runtime_port = [this] { return port; };
        s.auth_url_override = [this] { return auth_url; };
        s.load_url_in_main_window = [this](const Url& u) {
            calls.push_back("load " + u.href());
            return load_result;
        };
        s.start_desktop_authorization = [this](const Url& u, lumovane::OpenerDone done) {
            calls.push_back("authorize " + u.href());
            opened(std::move(done), auth_result);
        };
        s.open_external_url = [this](const Url& u, lumovane::OpenerDone done) {
            calls.push_back("open " + u.href());
            opened(std::move(done), open_result);
        };
        s.log_refused_opening = [this](std::string_view why) {
            calls.push_back("refused");
            log_lines.emplace_back(why);
        };
        return s;
    }
};

using Calls = std::vector<std::string>;

struct Outcome {
    NavigationDecision decision;
    Calls calls;
    std::string stderr_text;
};

// The window shell hands no address for text that is no URL, and the main
// window denies such a request without asking the policy.
NavigationDecision decide(std::string_view link, const lumovane::NavigationSource& source,
                          const lumovane::MainNavigationServices& services) {
    auto url = platform::url::parse(link);
    return url ? lumovane::decide_main_navigation(*url, source, services) : NavigationDecision::deny;
}

Outcome navigate(FakeShell& shell, std::string_view link,
                 lumovane::NavigationSource source = {FrameScope::main_frame}) {
    StderrCapture capture;
    NavigationDecision decision = decide(link, source, shell.services());
    return {decision, shell.calls, capture.take()};
}

Outcome new_window(FakeShell& shell, std::string_view link) {
    StderrCapture capture;
    auto url = platform::url::parse(link);
    NavigationDecision decision =
        url ? lumovane::handle_main_new_window(*url, shell.services()) : NavigationDecision::deny;
    return {decision, shell.calls, capture.take()};
}

TEST(MainNavigation, TopLevelDecisions) {
    struct Case {
        std::string link;
        NavigationDecision decision;
        Calls calls;
    } cases[] = {
        {kRuntime + "/connections", allow, {}},
        {kRuntime + "/", allow, {}},
        {"https://127.0.0.1:51883/x", allow, {}},
        {"http://localhost:51883/x", deny, {"open http://localhost:51883/x"}},
        {"http://127.0.0.1/x", deny, {"open http://127.0.0.1/x"}},
        {"https://docs.example.com/guide", deny, {"open https://docs.example.com/guide"}},
        {"https://user@docs.example.com/", deny, {"refused"}},
        {"mailto:team@example.com", deny, {"refused"}},
        {"data:text/html,hi", deny, {}},
        {"about:blank", deny, {}},
        {"file:///etc/passwd", deny, {"refused"}},
        {"lumovane-tray://localhost/", deny, {"refused"}},
        {"lumovane-startup://localhost/loading", allow, {}},
        {"lumovane-startup://localhost/loading?x", deny, {"refused"}},
        {"lumovane-startup://localhost/loading#", deny, {"refused"}},
        {"lumovane-startup-error://localhost/startup-error", allow, {}},
        {"lumovane-startup-error://localhost/startup-error?a=1", deny, {"refused"}},
        {"lumovane-recovery://localhost/remote-runtime", allow, {}},
        {"lumovane-recovery://localhost:9/remote-runtime", allow, {}},
        {"lumovane-recovery://localhost/remote-runtime#x", deny, {"refused"}},
        {"lumovane-recovery://localhost/remote-runtime#", deny, {"refused"}},
        {"lumovane-recovery://localhost/remote-runtime?", deny, {"refused"}},
        {"lumovane-recovery://user@localhost/remote-runtime", deny, {"refused"}},
        {"lumovane-recovery://localhost/other", deny, {"refused"}},
        {"lumovane-recovery://127.0.0.1/remote-runtime", deny, {"refused"}},
        // The network forms of the shell's pages are never loaded, nor handed on.
        {"http://lumovane-recovery.localhost/remote-runtime", deny, {}},
        {"http://lumovane-startup.localhost/loading", deny, {}},
        {"http://lumovane-update.localhost./software-update", deny, {}},
        {"https://lumovane-tray.localhost/", deny, {}},
        {"not a url", deny, {}},
        // Sign-in: the runtime's start page is marked and reloaded, once.
        {kRuntime + "/auth/start", deny, {"load " + kRuntime + "/auth/start?desktop=1"}},
        {kRuntime + "/auth/start?next=%2F&desktop=0", deny, {"load " + kRuntime + "/auth/start?next=%2F&desktop=1"}},
        {kRuntime + "/auth/start?desktop=1&desktop=1", deny, {"load " + kRuntime + "/auth/start?desktop=1"}},
        {kRuntime + "/auth/start?desktop=1", allow, {}},
        {"https://example.com/auth/start", deny, {"open https://example.com/auth/start"}},
        {kAuthorize, deny, {"authorize " + kAuthorize}},
        {"http" + kAuthorize.substr(5), deny, {"open http" + kAuthorize.substr(5)}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        Outcome outcome = navigate(shell, c.link);
        EXPECT_EQ(outcome.decision, c.decision) << c.link;
        EXPECT_EQ(outcome.calls, c.calls) << c.link;
        EXPECT_EQ(outcome.stderr_text, "") << c.link;
    }
}

TEST(MainNavigation, RuntimeFollowsTheSettings) {
    DesktopRuntimeConfig remote;
    remote.active_profile = RuntimeProfile::Remote;
    remote.remote_server = RemoteServer{"Lab", "https://lab.example.com:8443", "https://lab.example.com:8443"};
    DesktopRuntimeConfig mismatched = remote;
    mismatched.remote_server->trusted_origin = "https://lab.example.com";
    struct Case {
        platform::Result<DesktopRuntimeConfig> settings;
        std::string link;
        NavigationDecision decision;
        Calls calls;
    } cases[] = {
        {remote, "https://lab.example.com:8443/app", allow, {}},
        {remote, "https://lab.example.com:8443/auth/start", deny, {"load https://lab.example.com:8443/auth/start?desktop=1"}},
        {remote, kRuntime + "/app", deny, {"open " + kRuntime + "/app"}},
        {mismatched, "https://lab.example.com:8443/app", deny, {"open https://lab.example.com:8443/app"}},
        {platform::make_error("expected value at line 1 column 1"), kRuntime + "/app", allow, {}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.settings = c.settings;
        Outcome outcome = navigate(shell, c.link);
        EXPECT_EQ(outcome.decision, c.decision) << c.link;
        EXPECT_EQ(outcome.calls, c.calls) << c.link;
    }

    FakeShell without_port;
    without_port.port.reset();
    EXPECT_EQ(navigate(without_port, kRuntime + "/app").calls, Calls{"open " + kRuntime + "/app"});

    FakeShell overridden;
    overridden.auth_url = "https://auth.example.com/";
    const std::string authorize = "https://auth.example.com/api/lumovane/auth/authorize?x=1";
    EXPECT_EQ(navigate(overridden, authorize).calls, Calls{"authorize " + authorize});
    EXPECT_EQ(navigate(overridden, kAuthorize).calls.back(), "open " + kAuthorize);
}

TEST(MainNavigation, FailuresAreWrittenAndTheDecisionStands) {
    struct Case {
        std::string link;
        std::string line;
    } cases[] = {
        {kRuntime + "/auth/start", "failed to start desktop authentication: main window is not available\n"},
        {kAuthorize, "failed to open desktop authentication: desktop authorize URL is not valid\n"},
        {"https://docs.example.com/", "failed to open external URL: external opener exited unsuccessfully\n"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.load_result = platform::make_error("main window is not available");
        shell.auth_result = platform::make_error("desktop authorize URL is not valid");
        shell.open_result = platform::make_error("external opener exited unsuccessfully");
        Outcome outcome = navigate(shell, c.link);
        EXPECT_EQ(outcome.decision, deny) << c.link;
        EXPECT_EQ(outcome.stderr_text, c.line) << c.link;
    }
}

// The decision does not wait for the browser: its failure is written when
// the opener has ended, for links and new-window requests alike.
TEST(MainNavigation, OpenerFailuresAreWrittenWhenTheyArrive) {
    struct Case {
        std::string link;
        bool new_window;
        std::string line;
    } cases[] = {
        {kAuthorize, false, "failed to open desktop authentication: external opener exited unsuccessfully\n"},
        {"https://docs.example.com/", false, "failed to open external URL: external opener exited unsuccessfully\n"},
        {kAuthorize, true, "failed to open desktop authentication: external opener exited unsuccessfully\n"},
        {"https://docs.example.com/", true, "failed to open external URL: external opener exited unsuccessfully\n"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.browser_runs_on = true;
        shell.auth_result = platform::make_error("external opener exited unsuccessfully");
        shell.open_result = shell.auth_result;
        Outcome outcome = c.new_window ? new_window(shell, c.link) : navigate(shell, c.link);
        EXPECT_EQ(outcome.decision, deny) << c.link;
        EXPECT_EQ(outcome.stderr_text, "") << c.link;
        ASSERT_EQ(shell.running.size(), 1u) << c.link;
        StderrCapture capture;
        auto& [done, result] = shell.running.front();
        done(result);
        EXPECT_EQ(capture.take(), c.line) << c.link;
    }
}

// A frame the engine does not name: an outside address is left to the
// engine, which blocks it in every frame, and nothing opens unless it was
// the main frame's (asked again then); an embed never opens anything.
TEST(MainNavigation, UnknownFramesLeaveOutsideAddressesToTheEngine) {
    const lumovane::NavigationSource unasked{FrameScope::unknown, false};
    const lumovane::NavigationSource clicked{FrameScope::unknown, true};
    struct Case {
        std::string link;
        lumovane::NavigationSource source;
        NavigationDecision decision;
        Calls calls;
    } cases[] = {
        {"https://docs.example.com/", unasked, ask_if_main, {}},
        {"https://docs.example.com/", clicked, ask_if_main, {}},
        {"http://localhost:51883/x", unasked, ask_if_main, {}},
        {kAuthorize, unasked, ask_if_main, {}},
        {kAuthorize, clicked, ask_if_main, {}},
        {"lumovane-recovery://localhost/remote-runtime", unasked, allow, {}},
        {"http://lumovane-recovery.localhost/remote-runtime", unasked, deny, {}},
        {kRuntime + "/embedded", unasked, allow, {}},
        {"lumovane-startup-error://localhost/startup-error", unasked, allow, {}},
        {"mailto:team@example.com", unasked, deny, {"refused"}},
        {"https://user@docs.example.com/", clicked, deny, {"refused"}},
        {"http://lumovane-startup.localhost/loading", unasked, deny, {}},
        {"about:blank", unasked, deny, {}},
        {"data:text/html,hi", unasked, deny, {}},
        {kRuntime + "/auth/start", unasked, deny, {"load " + kRuntime + "/auth/start?desktop=1"}},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        Outcome outcome = navigate(shell, c.link, c.source);
        EXPECT_EQ(outcome.decision, c.decision) << c.link;
        EXPECT_EQ(outcome.calls, c.calls) << c.link;
        EXPECT_EQ(outcome.stderr_text, "") << c.link;
    }
}

// The main frame's outside navigations open every time, however close
// together and whether or not a gesture started them.
TEST(MainNavigation, MainFrameOpensEveryOutsideNavigation) {
    FakeShell shell;
    const lumovane::NavigationSource unasked{FrameScope::main_frame, false};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(navigate(shell, "https://docs.example.com/" + std::to_string(i), unasked).decision, deny);
        EXPECT_EQ(navigate(shell, kAuthorize, unasked).decision, deny);
    }
    EXPECT_EQ(shell.calls, (Calls{"open https://docs.example.com/0", "authorize " + kAuthorize,
                                  "open https://docs.example.com/1", "authorize " + kAuthorize,
                                  "open https://docs.example.com/2", "authorize " + kAuthorize}));
}

// A refusal says why, naming the scheme and host but nothing that may carry
// a token.
TEST(MainNavigation, RefusedOpeningsSayWhyWithoutTheRestOfTheAddress) {
    FakeShell shell;
    navigate(shell, "https://user:secret@docs.example.com/path?token=abc");
    navigate(shell, "mailto:team@example.com?subject=token", {FrameScope::unknown});
    ASSERT_EQ(shell.log_lines.size(), 2u);
    EXPECT_EQ(shell.log_lines[0], "not opened: the main window's page went to https://docs.example.com, which is not "
                                  "an http or https address with a host and no credentials");
    EXPECT_EQ(shell.log_lines[1],
              "not opened: mailto: is not an http or https address with a host and no credentials");
}

// The loading page and the failure page stay pages the shell loads, never
// ones history returns to; a page of a runtime that has gone (the local one
// at a port it had before, with or without a runtime now) is neither loaded
// nor handed to the browser, and the refusal says why.
TEST(MainNavigation, HistoryStepsNeverReturnToAStartThatIsOver) {
    const std::string kFormer = "http://127.0.0.1:40111";
    const std::string kRefused = ": it is a page of a runtime that no longer runs\n";
    struct Case {
        std::string link;
        FrameScope frame;
        std::optional<uint16_t> port;
        NavigationDecision decision;
        std::string line;
    } cases[] = {
        {"lumovane-startup://localhost/loading", FrameScope::main_frame, 51883, deny, ""},
        {"lumovane-startup://localhost/loading", FrameScope::unknown, 51883, deny, ""},
        {"lumovane-startup-error://localhost/startup-error", FrameScope::unknown, 51883, deny, ""},
        {"lumovane-startup-error://localhost/startup-error", FrameScope::main_frame, std::nullopt, deny, ""},
        {kRuntime + "/", FrameScope::unknown, 51883, allow, ""},
        {kRuntime + "/connections", FrameScope::main_frame, 51883, allow, ""},
        {kFormer + "/connections", FrameScope::unknown, 51883, deny,
         "refused a history step to " + kFormer + "/connections" + kRefused},
        {kRuntime + "/connections", FrameScope::unknown, std::nullopt, deny,
         "refused a history step to " + kRuntime + "/connections" + kRefused},
        {kRuntime + "/", FrameScope::main_frame, 40111, deny, "refused a history step to " + kRuntime + "/" + kRefused},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.port = c.port;
        lumovane::NavigationSource step{c.frame};
        step.history_step = true;
        auto services = shell.services();
        services.was_runtime_page = [&](const Url& url) { return url.origin() == kRuntime || url.origin() == kFormer; };
        StderrCapture capture;
        const NavigationDecision decision = decide(c.link, step, services);
        EXPECT_EQ(decision, c.decision) << c.link;
        EXPECT_TRUE(shell.calls.empty()) << c.link;
        EXPECT_EQ(capture.take(), c.line) << c.link;
    }
    // Not a history step: the address of a runtime that has gone is an
    // outside address like any other, as before.
    FakeShell shell;
    shell.port = std::nullopt;
    auto services = shell.services();
    services.was_runtime_page = [&](const Url& url) { return url.origin() == kRuntime; };
    StderrCapture capture;
    EXPECT_EQ(decide(kRuntime + "/x", {FrameScope::main_frame}, services), deny);
    EXPECT_EQ(shell.calls, Calls{"open " + kRuntime + "/x"});
}

TEST(MainNewWindow, AlwaysRefusedAndRoutedLikeATopLevelLink) {
    struct Case {
        std::string link;
        Calls calls;
        std::string line;
    } cases[] = {
        {kRuntime + "/connections", {"open " + kRuntime + "/connections"}, ""},
        {kRuntime + "/auth/start?desktop=1", {"load " + kRuntime + "/auth/start?desktop=1"}, ""},
        {kRuntime + "/auth/start?a=1", {"load " + kRuntime + "/auth/start?a=1&desktop=1"}, ""},
        {kAuthorize, {"authorize " + kAuthorize}, ""},
        {"https://docs.example.com/", {"open https://docs.example.com/"}, ""},
        {"mailto:team@example.com", {"open mailto:team@example.com"}, ""},
        {"http://lumovane-recovery.localhost/remote-runtime", {}, ""},
        {"not a url", {}, ""},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        Outcome outcome = new_window(shell, c.link);
        EXPECT_EQ(outcome.decision, deny) << c.link;
        EXPECT_EQ(outcome.calls, c.calls) << c.link;
        EXPECT_EQ(outcome.stderr_text, c.line) << c.link;
    }

    FakeShell failing;
    failing.load_result = platform::make_error("main window is not available");
    failing.auth_result = platform::make_error("failed to lock desktop auth state");
    failing.open_result = platform::make_error("external URL must be an HTTP(S) URL without credentials");
    EXPECT_EQ(new_window(failing, kRuntime + "/auth/start").stderr_text, "");
    failing.calls.clear();
    EXPECT_EQ(new_window(failing, kAuthorize).stderr_text,
              "failed to open desktop authentication: failed to lock desktop auth state\n");
    failing.calls.clear();
    EXPECT_EQ(new_window(failing, "mailto:team@example.com").stderr_text,
              "failed to open external URL: external URL must be an HTTP(S) URL without credentials\n");
}

// Files the runtime's page made itself are saved; the same schemes from any
// other page, and other schemes, are not.
TEST(MainNavigation, OnlyTheRuntimePageSavesTheFilesItMade) {
    DesktopRuntimeConfig remote;
    remote.active_profile = RuntimeProfile::Remote;
    remote.remote_server = RemoteServer{"Lab", "https://lab.example.com:8443", "https://lab.example.com:8443"};
    const std::string blob = "blob:" + kRuntime + "/6f1c2b9e-4d1a-4f7e-9a55-0c4f1b2e3d4a";
    const std::string remote_page = "https://lab.example.com:8443/exports";
    const std::string remote_blob = "blob:https://lab.example.com:8443/6f1c2b9e-4d1a-4f7e-9a55-0c4f1b2e3d4a";
    struct Case {
        std::string target;
        std::string page;
        bool remote;
        bool saved;
    } cases[] = {
        {blob, kRuntime + "/connections", false, true},
        {"data:text/csv,id%2Cvalue", kRuntime + "/", false, true},
        {"data:,", kRuntime + "/", false, true},
        {remote_blob, remote_page, true, true},
        {"data:text/csv,x", remote_page, true, true},
        // A blob another origin made, even on the runtime's page.
        {"blob:https://ads.example.com/6f1c2b9e", kRuntime + "/", false, false},
        {"blob:http://localhost:51883/6f1c2b9e", kRuntime + "/", false, false},
        {"blob:null/6f1c2b9e", kRuntime + "/", false, false},
        {blob, remote_page, true, false},
        // Pages that are not the runtime's.
        {"data:text/csv,x", "https://docs.example.com/", false, false},
        {blob, "https://docs.example.com/", false, false},
        {"data:text/csv,x", "lumovane-startup-error://localhost/startup-error", false, false},
        {"data:text/csv,x", "http://localhost:51883/", false, false},
        {"data:text/csv,x", "", false, false},
        {"data:text/csv,x", kRuntime + "/", true, false},
        // Other schemes stay refused.
        {kRuntime + "/download/report.csv", kRuntime + "/", false, false},
        {"file:///etc/passwd", kRuntime + "/", false, false},
        {"lumovane-tray://localhost/", kRuntime + "/", false, false},
        {"about:blank", kRuntime + "/", false, false},
        {"javascript:alert(1)", kRuntime + "/", false, false},
        {"not a url", kRuntime + "/", false, false},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        if (c.remote) shell.settings = remote;
        // Text that is no URL reaches the main window as no address.
        auto target = platform::url::parse(c.target);
        auto page = platform::url::parse(c.page);
        const bool saved = target && page && lumovane::is_runtime_made_file_link(*target, *page, shell.services());
        EXPECT_EQ(saved, c.saved) << c.target << " on " << c.page;
        EXPECT_TRUE(shell.calls.empty()) << c.target;
    }
}

}  // namespace
