// Admission of one command call against the built-in table plus the three
// run-time capabilities.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "context/access_policy.h"
#include "src/access/runtime_capabilities.h"
#include "src/commands/command_table.h"

namespace {

// Builds the policy once per benchmark, outside the timed loop. A failure prints its text and
// aborts, because timings against a partly filled table would mean nothing.
std::unique_ptr<lumovane::AccessPolicy> full_policy() {
    auto policy = lumovane::AccessPolicy::create_builtin(lumovane::shell_page_commands());
    if (!policy.ok()) {
        std::fprintf(stderr, "%s\n", policy.error().c_str());
        std::abort();
    }
    // The port and origin here must match the addresses the benchmarks below pass in, or the
    // admitted cases turn into refusals.
    for (const lumovane::Capability& capability :
         {lumovane::local_runtime_capability(51883), lumovane::credential_recovery_capability(51883),
          lumovane::remote_runtime_capability("https://mqtt.example.com")}) {
        auto status = policy.value()->add_capability(capability);
        if (!status.ok()) {
            std::fprintf(stderr, "%s\n", status.error().c_str());
            std::abort();
        }
    }
    // The unique pointer is moved out of the result, leaving the policy with the caller.
    return std::move(policy).value();
}

void run(benchmark::State& state, const char* key, const char* window, const char* url, bool admitted) {
    auto policy = full_policy();
    for (auto _ : state) {
        auto refusal = policy->check(key, window, url);
        // An empty refusal means the call was admitted, so equality is the mismatch: with admitted
        // true, a refusal present gives true == true and reports the error.
        if (refusal.has_value() == admitted) state.SkipWithError("unexpected admission result");
        benchmark::DoNotOptimize(refusal);
    }
}

// Admitted through the last of nine grants (five built-in, four added).
void BM_AdmitCredentialRecovery(benchmark::State& state) {
    run(state, "desktop_archive_and_reset_data", "main", "http://localhost:51883/recovery?x=1", true);
}
// A desktop command from the runtime page: six grants scanned (local runtime, then remote).
void BM_AdmitRemoteShellPreferences(benchmark::State& state) {
    run(state, "desktop_shell_preferences", "main", "https://mqtt.example.com/workspace/7", true);
}
void BM_AdmitTrayRefresh(benchmark::State& state) {
    run(state, "desktop_tray_refresh", "tray-panel", "lumovane-tray://localhost/", true);
}
// The address is the local runtime's, but the window is the tray panel.
void BM_RefuseWrongWindow(benchmark::State& state) {
    run(state, "plugin:window|start_dragging", "tray-panel", "http://127.0.0.1:51883/", false);
}
// Same window and address as the admitted tray refresh; just the key differs, by two swapped
// letters.
void BM_RefuseUnknownKey(benchmark::State& state) {
    run(state, "desktop_tray_refersh", "tray-panel", "lumovane-tray://localhost/", false);
}

BENCHMARK(BM_AdmitCredentialRecovery);
BENCHMARK(BM_AdmitRemoteShellPreferences);
BENCHMARK(BM_AdmitTrayRefresh);
BENCHMARK(BM_RefuseWrongWindow);
BENCHMARK(BM_RefuseUnknownKey);

}  // namespace
