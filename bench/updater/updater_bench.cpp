// Verifying a 100 MiB update package against `minisign -V` on the same file
// (target: at most 1.2 times its time). The key pair and the signature are
// made with the real tool when the benchmark starts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/updater/minisign.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace lumovane;

constexpr std::size_t kPackageBytes = 100u << 20;

struct Fixture {
    lumovane::testing::TempDir dir;
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    std::string public_key_text;
    std::string signature_text;
    std::vector<uint8_t> package;
    bool ready = false;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

bool prepare(Fixture& f) {
    f.package.resize(kPackageBytes);
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= f.package.size(); i += 8) {
        uint64_t value = random();
        std::memcpy(f.package.data() + i, &value, 8);
    }
    lumovane::testing::write_file(f.path("package.tar.gz"), std::string(f.package.begin(), f.package.end()));
    if (lumovane::testing::run_tool({"minisign", "-G", "-W", "-p", f.path("key.pub"), "-s", f.path("key.sec")}) != 0 ||
        lumovane::testing::run_tool({"minisign", "-S", "-s", f.path("key.sec"), "-m", f.path("package.tar.gz"), "-x",
                                     f.path("package.minisig")}) != 0)
        return false;
    f.public_key_text = lumovane::testing::read_file(f.path("key.pub"));
    f.signature_text = lumovane::testing::read_file(f.path("package.minisig"));
    return true;
}

void BM_MinisignToolVerify(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int code = lumovane::testing::run_tool({"minisign", "-V", "-q", "-p", f.path("key.pub"), "-m",
                                                f.path("package.tar.gz"), "-x", f.path("package.minisig")});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (code != 0) state.SkipWithError("minisign -V failed");
    }
}

// The same work as the tool: read the key and signature, then the file.
void BM_VerifyFile(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto key = minisign::parse_public_key(lumovane::testing::read_file(f.path("key.pub")));
        auto signature = minisign::parse_signature(lumovane::testing::read_file(f.path("package.minisig")));
        bool ok = key && signature && minisign::verify_file(*key, *signature, f.path("package.tar.gz")).ok();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError("verification failed");
    }
}

// A downloaded package is held in memory; this is the updater's own case.
void BM_VerifyInMemory(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto key = minisign::parse_public_key(f.public_key_text);
        auto signature = minisign::parse_signature(f.signature_text);
        bool ok = key && signature && minisign::verify(*key, *signature, f.package).ok();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError("verification failed");
    }
}

BENCHMARK(BM_MinisignToolVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VerifyFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VerifyInMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the medians to print each figure beside its target.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;  // milliseconds
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare(fixture())) {
        std::fprintf(stderr, "could not make a key pair and a signature with minisign\n");
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    double tool = reporter.medians["BM_MinisignToolVerify"];
    if (tool <= 0) return 0;
    std::printf("\nVerifying a 100 MiB package, median against minisign -V (%.1f ms); target at most 1.20x\n", tool);
    for (const char* name : {"BM_VerifyFile", "BM_VerifyInMemory"}) {
        if (!reporter.medians.count(name)) continue;
        double ours = reporter.medians[name];
        std::printf("  %-18s %8.1f ms  %.2fx  %s\n", name, ours, ours / tool, ours / tool <= 1.2 ? "ok" : "OVER TARGET");
    }
    return 0;
}
