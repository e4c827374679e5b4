// Rendering the tray panel body runs on every refresh (every 2 seconds while
// the panel is shown), on the main thread when the tray page is served. The
// target is at most 5 ms for a snapshot of 1000 connections and 1000 proxies,
// every one of them shown; a runtime that lists far more (10,000 and 100,000
// of each) takes at most twice that time, as the snapshot decoded from its
// document keeps only the rows a card renders whatever is sent. Each body is
// rendered from the snapshot as decoded from the runtime's document, and the
// decoding (on the blocking pool, not the main thread) is measured beside it.
// The program prints each figure next to its target after the table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "src/tray/tray_body.h"
#include "src/tray/tray_status.h"
#include "tests/tray/tray_test_items.h"

namespace {

using lumovane::Locale;
using lumovane::TrayConnectionItem;
using lumovane::TrayProxyItem;
using lumovane::TrayStatusSnapshot;

constexpr double kRenderTargetMs = 5.0;
constexpr double kLongListFactorTarget = 2.0;
constexpr int kBaseRows = 1000;

// `rows` visible connections with every detail, a name that needs shortening
// and one that needs escaping; as many running proxies.
TrayStatusSnapshot large_snapshot(int rows) {
    TrayStatusSnapshot s;
    s.runtime = {"local", "ready", lumovane::TrayFdWarning{950, 1024}};
    const auto n = static_cast<std::size_t>(rows);
    s.connections.summary = {n * 7 / 10, n / 10, n / 10, n / 20, n / 20};
    s.connections.overflow_count = 250;
    s.connections.items.reserve(n);
    for (int i = 0; i < rows; ++i) {
        TrayConnectionItem item;
        item.broker_name = "broker-production-eu-" + std::to_string(i);
        item.client_id = "sensor/<floor-" + std::to_string(i % 12) + ">&device-" + std::to_string(i);
        item.enabled = true;
        item.status = i % 10 < 7 ? "connected" : (i % 10 < 9 ? "reconnecting" : "disconnected");
        item.mqtt_version = i % 2 == 0 ? "5" : "3.1.1";
        item.keep_alive = 60;
        item.clean_start = i % 3 == 0;
        item.session_expiry_interval = 3600;
        item.online_seconds = 90061 + static_cast<std::uint64_t>(i);
        s.connections.items.push_back(std::move(item));
    }
    s.proxies.summary = {n, 10, 2, 1};
    s.proxies.overflow_count = 13;
    s.proxies.items.reserve(n);
    for (int i = 0; i < rows; ++i) {
        TrayProxyItem item;
        item.proxy_name = "edge-proxy-for-the-plant-in-region-" + std::to_string(i);
        item.listen_address = "0.0.0.0:" + std::to_string(20000 + i);
        item.upstream_address = "broker-" + std::to_string(i) + ".internal:8883";
        item.enabled = true;
        item.running = true;
        item.status = "running";
        item.client_count = static_cast<std::size_t>(i % 5);
        s.proxies.items.push_back(std::move(item));
    }
    return s;
}

// The runtime's document for `rows` per card, and the snapshot decoded from
// it, built once per size: the benchmark functions are entered more than once.
const std::string& document_of(int rows) {
    static std::map<int, std::string> built;
    auto found = built.find(rows);
    if (found == built.end())
        found = built.emplace(rows, lumovane::tray_test::runtime_document(large_snapshot(rows))).first;
    return found->second;
}

const TrayStatusSnapshot& snapshot_of(int rows) {
    static std::map<int, TrayStatusSnapshot> built;
    auto found = built.find(rows);
    if (found == built.end())
        found = built.emplace(rows, lumovane::parse_tray_status_snapshot(document_of(rows)).value()).first;
    return found->second;
}

// Arguments: rows per card, locale.
void BM_RenderTrayBody(benchmark::State& state) {
    const TrayStatusSnapshot& snapshot = snapshot_of(static_cast<int>(state.range(0)));
    const auto locale = static_cast<Locale>(state.range(1));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string html = lumovane::render_tray_body(snapshot, locale);
        bytes = html.size();
        benchmark::DoNotOptimize(html);
    }
    state.counters["html_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderTrayBody)
    ->ArgNames({"rows", "locale"})
    ->Args({kBaseRows, static_cast<int>(Locale::En)})
    ->Args({kBaseRows, static_cast<int>(Locale::Zh)})
    ->Args({kBaseRows, static_cast<int>(Locale::De)})
    ->Args({10000, static_cast<int>(Locale::En)})
    ->Args({100000, static_cast<int>(Locale::En)})
    ->Unit(benchmark::kMillisecond);

// Argument: rows per card.
void BM_DecodeSnapshot(benchmark::State& state) {
    const std::string& text = document_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto snapshot = lumovane::parse_tray_status_snapshot(text);
        if (!snapshot.ok()) state.SkipWithError(snapshot.error().c_str());
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeSnapshot)->ArgName("rows")->Arg(kBaseRows)->Arg(100000)->Unit(benchmark::kMillisecond);

// The console table, then one line per render figure with its target, and
// the long lists' time beside the 1000 rows' in the same locale.
class TargetReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            int rows = 0, locale = 0;
            if (std::sscanf(name.c_str(), "BM_RenderTrayBody/rows:%d/locale:%d", &rows, &locale) != 2) continue;
            const double ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            figures_.push_back(Figure{name, rows, locale, ms});
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::FILE* out = stdout;
        std::map<int, double> base_ms;
        for (const Figure& f : figures_)
            if (f.rows == kBaseRows) base_ms[f.locale] = f.ms;
        for (const Figure& f : figures_) {
            if (f.rows == kBaseRows) {
                std::fprintf(out, "%s: %.3f ms per render, target <= %.1f ms: %s\n", f.name.c_str(), f.ms,
                             kRenderTargetMs, f.ms <= kRenderTargetMs ? "within target" : "OVER TARGET");
                continue;
            }
            const auto base = base_ms.find(f.locale);
            if (base == base_ms.end()) continue;
            const double factor = f.ms / base->second;
            std::fprintf(out, "%s: %.3f ms per render, %.2fx the time of %d rows, target <= %.0fx: %s\n",
                         f.name.c_str(), f.ms, factor, kBaseRows, kLongListFactorTarget,
                         factor <= kLongListFactorTarget ? "within target" : "OVER TARGET");
        }
        std::fflush(out);
    }

private:
    struct Figure {
        std::string name;
        int rows;
        int locale;
        double ms;
    };
    std::vector<Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TargetReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
