// One main-window navigation decision, settings load included, as the
// navigation handler makes it on the main thread.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "context/app_identity.h"
#include "src/settings/runtime_config.h"
#include "src/window/navigation_policy.h"
#include "tests/support/files.h"

namespace {

using lumovane::NavigationDecision;

// A data directory of its own holding the given settings (none: no file).
class SettingsHome {
public:
    // A null pointer writes no file, yet the variable still points at the fresh directory, so the
    // user's own settings are not picked up. The directory name must be the application identifier
    // for the loader to find the file.
    explicit SettingsHome(const lumovane::DesktopRuntimeConfig* settings) {
        ::setenv("XDG_DATA_HOME", root_.path().c_str(), 1);
        if (settings) (void)lumovane::save_desktop_runtime_config(root_.path() / lumovane::kAppIdentifier, *settings);
    }

private:
    // Held as a member so that the directory lasts as long as the settings are being read.
    test_support::TempDir root_;
};

// Real settings loading and override reading, with the effects stubbed: the openers report
// completion at once and nothing is launched or loaded, which leaves the decision itself to be
// timed.
lumovane::MainNavigationServices services() {
    lumovane::MainNavigationServices s;
    // Reads from disk on each call, as nothing here keeps the result.
    s.load_settings = [] { return lumovane::load_desktop_runtime_config(); };
    // Fixed port; the local links below use the same number so that they count as the runtime's
    // own page.
    s.local_runtime_port = [] { return std::optional<uint16_t>(51883); };
    s.auth_url_override = lumovane::read_auth_url_override;
    s.load_url_in_main_window = [](const platform::url::Url&) { return platform::ok_status(); };
    s.start_desktop_authorization = [](const platform::url::Url&, lumovane::OpenerDone done) { done({}); };
    s.open_external_url = [](const platform::url::Url&, lumovane::OpenerDone done) { done({}); };
    s.log_refused_opening = [](std::string_view) {};
    return s;
}

// Sets up the home and services once, then parses and decides on each pass, checking the result so
// that a changed policy cannot pass as a speed change.
void decide(benchmark::State& state, const lumovane::DesktopRuntimeConfig* settings, const char* link,
            NavigationDecision expected) {
    // Must come before the loop and stay in scope, because load_settings finds the file through
    // the environment on each decision.
    SettingsHome home(settings);
    const auto s = services();
    for (auto _ : state) {
        // Parsed as the window shell parses the engine's address, once.
        auto url = platform::url::parse(link);
        NavigationDecision decision = url ? lumovane::decide_main_navigation(*url, {lumovane::FrameScope::main_frame}, s)
                                          : NavigationDecision::deny;
        if (decision != expected) state.SkipWithError("unexpected decision");
        benchmark::DoNotOptimize(decision);
    }
}

// Passing these defaults writes a file holding them, which is a different case from passing null.
const lumovane::DesktopRuntimeConfig kDefaults{};

lumovane::DesktopRuntimeConfig remote_settings() {
    lumovane::DesktopRuntimeConfig config;
    config.active_profile = lumovane::RuntimeProfile::Remote;
    config.remote_server = lumovane::RemoteServer{"Lab", "https://lab.example.com:8443", "https://lab.example.com:8443"};
    return config;
}
const lumovane::DesktopRuntimeConfig kRemote = remote_settings();

void BM_RuntimePage(benchmark::State& state) {
    decide(state, &kDefaults, "http://127.0.0.1:51883/connections?tab=all", NavigationDecision::allow);
}
void BM_ExternalLink(benchmark::State& state) {
    decide(state, &kDefaults, "https://docs.example.com/guide/intro#top", NavigationDecision::deny);
}
void BM_SignInStart(benchmark::State& state) {
    decide(state, &kDefaults, "http://127.0.0.1:51883/auth/start?next=%2Fhome", NavigationDecision::deny);
}
// The link has the same scheme, host and port as the saved server, 8443 included; a different port
// would be another origin.
void BM_RemoteRuntimePage(benchmark::State& state) {
    decide(state, &kRemote, "https://lab.example.com:8443/connections", NavigationDecision::allow);
}
// The local page again, but with no file to read, to set beside the runtime page case.
void BM_NoSettingsFile(benchmark::State& state) {
    decide(state, nullptr, "http://127.0.0.1:51883/connections", NavigationDecision::allow);
}

BENCHMARK(BM_RuntimePage);
BENCHMARK(BM_ExternalLink);
BENCHMARK(BM_SignInStart);
BENCHMARK(BM_RemoteRuntimePage);
BENCHMARK(BM_NoSettingsFile);

}  // namespace

BENCHMARK_MAIN();
