// Loading desktop-runtime.json happens on every settings read (there is no
// cache), so it must stay cheap: the target is a median of at most 50 us for
// the default file. Run with --benchmark_repetitions=10 to see the median.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "src/settings/runtime_config.h"
#include "tests/support/files.h"

namespace {

void BM_LoadDefaultSettingsFile(benchmark::State& state) {
    const test_support::TempDir dir;
    if (!lumovane::save_desktop_runtime_config(dir.path(), lumovane::DesktopRuntimeConfig{}).ok()) {
        state.SkipWithError("save failed");
        return;
    }
    for (auto _ : state) {
        auto loaded = lumovane::load_desktop_runtime_config(dir.path());
        benchmark::DoNotOptimize(loaded);
        if (!loaded.ok()) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_LoadDefaultSettingsFile);

void BM_LoadMissingSettingsFile(benchmark::State& state) {
    const test_support::TempDir dir;
    for (auto _ : state) {
        auto loaded = lumovane::load_desktop_runtime_config(dir.path() / "absent");
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadMissingSettingsFile);

void BM_ParseDefaultSettingsText(benchmark::State& state) {
    const std::string text = lumovane::write_desktop_runtime_config(lumovane::DesktopRuntimeConfig{});
    for (auto _ : state) {
        auto parsed = lumovane::parse_desktop_runtime_config(text);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_ParseDefaultSettingsText);

void BM_UpdateSequence(benchmark::State& state) {
    const test_support::TempDir dir;
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        auto saved = lumovane::update_desktop_runtime_config(
            dir.path(), [&](lumovane::DesktopRuntimeConfig& c) { c.show_tray_icon = flag; });
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_UpdateSequence)->Unit(benchmark::kMicrosecond);

}  // namespace
