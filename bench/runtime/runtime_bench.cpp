// Timings of the local runtime start and stop with the fixture runtime.
// Each benchmark reports the median of its samples as `median_ms`:
//   readiness: from the fixture's listen() to the trace phase runtime_http_ready;
//   spawn: from runtime_start to sidecar_spawned, with the credential key
//          supplied directly (no Secret Service round trip);
//   stop: stop_local_runtime of a runtime that exits at once at the end of input.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/stats.h"
#include "platform/log/log.h"
#include "src/runtime/local/local_runtime.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumovane::bench::median;

// Runs the local runtime against a temporary root, with the environment telling the fixture its
// mode and where to report. Members are destroyed in reverse order after the destructor body, so
// the runtime is stopped while the context, state and directory still exist.
struct Bench {
    test_support::TempDir root;
    lumovane::AppState state;
    lumovane::LocalRuntimeContext context;

    explicit Bench(const std::string& mode) {
        ::setenv("LUMOVANE_FIXTURE_MODE", mode.c_str(), 1);
        ::setenv("LUMOVANE_FIXTURE_REPORT", (root.path() / "report").c_str(), 1);
        ::setenv("LUMOVANE_STARTUP_TRACE", (root.path() / "trace").c_str(), 1);
        platform::log::Config log;
        log.stdout_fd = -1;
        platform::log::init(log);
        // Accepts whatever capability the runtime start asks for, as there is no access policy
        // here to add it to.
        context = lumovane::make_local_runtime_context(state, [](const lumovane::Capability&) {
            return platform::ok_status();
        });
        context.resource_dir = [] { return platform::Result<fs::path>(fs::path(LUMOVANE_BINARY_DIR)); };
        // Captures this, so a Bench must stay where it was built; a copy or move would leave the
        // callback pointing at the old object.
        context.data_dir = [this] { return platform::Result<fs::path>(root.path() / "data"); };
        context.credential_key = [](const fs::path&, std::string_view) {
            return platform::Result<std::string>(std::string(64, 'a'));
        };
        context.preferred_port = 0;
    }
    // Also covers a benchmark that leaves its loop with a runtime still up; after a normal loop it
    // is a further stop of one already stopped.
    ~Bench() { lumovane::stop_local_runtime(state); }

    // Removing a file that does not exist is not an error, so the first pass needs no special
    // case.
    void reset_records() {
        fs::remove(root.path() / "report");
        fs::remove(root.path() / "trace");
    }
    // The last unix_us of each phase in the trace.
    std::map<std::string, long long> phases() {
        std::map<std::string, long long> result;
        std::ifstream in(root.path() / "trace");
        // Expects the phase ahead of the time on the same line: "phase":"runtime_start" followed
        // later by "unix_us":1500 gives runtime_start = 1500. Lines without both are ignored.
        std::regex pattern("\"phase\":\"([a-z_]+)\".*\"unix_us\":(\\d+)");
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            // Assignment overwrites, so a phase that occurs twice keeps its later time.
            if (std::regex_search(line, match, pattern)) result[match[1]] = std::stoll(match[2]);
        }
        return result;
    }
    long long listening_us() {
        std::ifstream in(root.path() / "report");
        for (std::string line; std::getline(in, line);) {
            // The prefix is 18 characters long, so the substring begins at the digits. The first
            // such line wins, unlike in phases().
            if (line.starts_with("listening_unix_us=")) return std::stoll(line.substr(18));
        }
        return 0;
    }
};

void start_or_skip(benchmark::State& state, Bench& bench) {
    auto started = lumovane::start_local_runtime(bench.context);
    if (!started.ok()) state.SkipWithError(started.error().c_str());
}

void BM_ReadinessLatency(benchmark::State& state) {
    Bench bench("quiet,delay=200");
    std::vector<double> samples;
    for (auto _ : state) {
        // Clears the records before each start, so that times from the previous runtime cannot be
        // taken for this one's.
        bench.reset_records();
        start_or_skip(state, bench);
        // Both times are microseconds on the Unix clock, written by different processes; a gap of
        // 3500 us becomes 3.5 ms.
        double ms = (bench.phases()["runtime_http_ready"] - bench.listening_us()) / 1000.0;
        samples.push_back(ms);
        // The library takes seconds while the samples are milliseconds, hence the second division.
        state.SetIterationTime(ms / 1000.0);
        // Stopped within the iteration so that the next start is a fresh one; with manual time
        // this costs the figure nothing.
        lumovane::stop_local_runtime(bench.state);
    }
    state.counters["median_ms"] = median(samples);
}

void BM_SpawnToLocalRuntimeSpawned(benchmark::State& state) {
    Bench bench("quiet");
    std::vector<double> samples;
    for (auto _ : state) {
        bench.reset_records();
        start_or_skip(state, bench);
        auto phases = bench.phases();
        // Both phases come from the same trace file, so the fixture's report is not needed here.
        double ms = (phases["sidecar_spawned"] - phases["runtime_start"]) / 1000.0;
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
        lumovane::stop_local_runtime(bench.state);
    }
    state.counters["median_ms"] = median(samples);
}

void BM_StopAtEndOfInput(benchmark::State& state) {
    Bench bench("quiet");
    std::vector<double> samples;
    for (auto _ : state) {
        start_or_skip(state, bench);
        // The clock starts after the runtime is up, leaving the start out of the figure. A steady
        // clock will do, as both ends are read in this process.
        const auto begin = std::chrono::steady_clock::now();
        lumovane::stop_local_runtime(bench.state);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["median_ms"] = median(samples);
}

// Manual time makes the library report the values set above instead of the whole loop body. The
// fixed count gives 25 samples, so the median is taken over a known number of starts.
BENCHMARK(BM_ReadinessLatency)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnToLocalRuntimeSpawned)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopAtEndOfInput)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
