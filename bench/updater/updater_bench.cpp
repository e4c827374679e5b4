// Verifying a 100 MiB update package against `minisign -V` on the same file
// (target: at most 1.2 times its time); downloading it from 127.0.0.1 over
// https with progress reported against `curl` on the same URL (target: at
// least 0.8 times its throughput); one check against a local feed, call to
// answer (target: median at most 50 ms). The key pair, the signature and the
// test CA are made when the benchmark starts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "src/updater/minisign.h"
#include "src/updater/update_checks.h"
#include "src/updater/update_client.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace lumovane;

// 100u << 20 is 104857600 bytes, a multiple of 8, so the eight-byte fill in prepare leaves no tail
// unset. The printed figures in main spell out 100 MiB themselves, so a new size here has to be
// carried over there.
constexpr std::size_t kPackageBytes = 100u << 20;

// State shared by the benchmarks, filled once by prepare. dir is declared first and so destroyed
// last, after the server whose CA file lies in it. The package is held twice: as bytes for the
// in-memory verification and as text for the server's answers.
struct Fixture {
    lumovane::testing::TempDir dir;
    std::string path(const char* name) const { return (dir.path() / name).string(); }
    std::string public_key_text;
    std::string signature_text;
    std::vector<uint8_t> package;
    std::string package_text;
    lumovane::testing::TempDataHome data_home;
    std::unique_ptr<lumovane::testing::HttpsTestServer> server;
    DesktopUpdater updater;
    DesktopUpdaterConfig config;
    std::string feed;
};

// The static is built at the first call, which main makes through prepare, and not while the
// BENCHMARK lines register during start-up. Later calls return the same filled object.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Must succeed before a benchmark runs. The order matters: the package has to be on disk before it
// is signed, and the server has to exist before the feed and the endpoint can name its origin.
bool prepare(Fixture& f) {
    f.package.resize(kPackageBytes);
    // The fixed seed gives the same package in every run, so figures from separate runs compare
    // the same input.
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= f.package.size(); i += 8) {
        uint64_t value = random();
        std::memcpy(f.package.data() + i, &value, 8);
    }
    lumovane::testing::write_file(f.path("package.tar.gz"), std::string(f.package.begin(), f.package.end()));
    // The key is made without a password (-W), so neither command stops to prompt. The || makes
    // signing run only after the key pair was made.
    if (lumovane::testing::run_tool({"minisign", "-G", "-W", "-p", f.path("key.pub"), "-s", f.path("key.sec")}) != 0 ||
        lumovane::testing::run_tool({"minisign", "-S", "-s", f.path("key.sec"), "-m", f.path("package.tar.gz"), "-x",
                                     f.path("package.minisig"), "-t", "lumovane-desktop 1.9.0"}) != 0)
        return false;
    f.public_key_text = lumovane::testing::read_file(f.path("key.pub"));
    f.signature_text = lumovane::testing::read_file(f.path("package.minisig"));
    f.package_text.assign(f.package.begin(), f.package.end());
    // The server gets the path ca.pem for its CA; curl, the updater and the check host are later
    // pointed at that same file.
    f.server = std::make_unique<lumovane::testing::HttpsTestServer>(
        [&f](const std::string& target) -> lumovane::testing::HttpsTestServer::Answer {
            // Any target but the package gets the feed. The handler reads f.feed by reference at
            // each request, which lets the feed be assigned after the server has started.
            if (target == "/package.tar.gz") return {200, f.package_text};
            return {200, f.feed};
        },
        f.dir.path() / "ca.pem");
    // Version 1.9.0 must stay above the 1.5.0 that the benchmarks pass as the current version, or
    // BM_UpdaterDownload is offered nothing. The signature travels as base64 of the whole
    // signature file's text.
    f.feed = R"({"version":"1.9.0","notes":"Notes.","pub_date":"2026-03-01T10:00:00Z","platforms":{"linux-x86_64":)"
             R"({"url":")" + f.server->origin() + R"(/package.tar.gz","signature":")" +
             lumovane::testing::base64_of(f.signature_text) + R"("}}})";
    f.config.pubkey = lumovane::testing::base64_of(f.public_key_text);
    f.config.endpoints = {f.server->origin() + "/desktop/stable/latest.json"};
    auto updater = build_desktop_updater(f.config, UpdateVersionAcceptance::NewerThanCurrent);
    if (!updater) return false;
    f.updater = std::move(updater).value();
    // Set after the move above, since that assignment replaces the whole updater and would drop an
    // earlier value.
    f.updater.extra_ca_file = f.path("ca.pem");
    return true;
}

// The baseline for both verification figures in main. The time covers starting the process and
// reading the files as well as the verification itself.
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
        // The && chain dereferences key and signature only once both have parsed; a parse failure
        // ends as a failed verification.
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
        // Works on the bytes already in f.package, so no file is read in the timed span; parsing
        // the key and the signature still counts.
        bool ok = key && signature && minisign::verify(*key, *signature, f.package).ok();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok) state.SkipWithError("verification failed");
    }
}

double elapsed_seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CurlDownload(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // With --fail an HTTP error status gives a non-zero exit code, so an error page is not
        // timed as a download. The time includes starting curl and writing the output file.
        int code = lumovane::testing::run_tool({"curl", "-sS", "--fail", "--cacert", f.path("ca.pem"), "-o",
                                                f.path("curl.tar.gz"), f.server->origin() + "/package.tar.gz"});
        state.SetIterationTime(elapsed_seconds(start));
        if (code != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

// Downloads, verifies and keeps the package, reporting every chunk into the
// updater's state as the install does.
void BM_UpdaterDownload(benchmark::State& state) {
    Fixture& f = fixture();
    DesktopUpdateRuntimeState update_state;
    for (auto _ : state) {
        // Fetched before the clock starts, so the figure holds the download alone and not the feed
        // request.
        auto release = fetch_update_release(f.updater, "1.5.0");
        // Two cases: the fetch failed, or it worked and found no release to offer. The break is
        // needed because the code below dereferences the release.
        if (!release || !release.value()) {
            state.SkipWithError("the feed offered nothing");
            break;
        }
        // Each iteration begins its own operation and finishes it before the next one. The id ties
        // the progress records and the finish to it.
        auto install = begin_update_install_operation(update_state, "1.9.0", DesktopUpdateOperationKind::UpdateWindow);
        auto start = std::chrono::steady_clock::now();
        auto kept = download_update_package(
            f.updater, *release.value(), f.path("ours.tar.gz"),
            [&](uint64_t chunk, std::optional<uint64_t> total) {
                // Runs inside the timed span, so the cost of recording progress counts against the
                // updater in the comparison with curl.
                record_download_progress(update_state, install->id, chunk, total);
            },
            &*install->cancel_receiver);
        state.SetIterationTime(elapsed_seconds(start));
        // Comes before the result is looked at, so a failed download ends its operation too. The
        // iteration time is already set, so this is not measured.
        finish_update_operation(update_state, install->id);
        if (!kept) state.SkipWithError(kept.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackageBytes));
}

// What desktop_update_check_now does after its guards: one check run that
// records its outcome, then the status object.
void BM_CheckAgainstLocalFeed(benchmark::State& state) {
    Fixture& f = fixture();
    DesktopUpdateRuntimeState update_state;
    // The host keeps a pointer to update_state, which therefore lives outside the loop. The check
    // gets f.config rather than f.updater, so the CA path set on the updater has to be handed over
    // here again.
    UpdateCheckHost host{&update_state, "1.5.0", [] {}, f.path("ca.pem")};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto begun = begin_update_check_operation(update_state, DesktopUpdateOperationKind::App);
        auto outcome = run_desktop_update_check(host, f.config, begun->id, std::nullopt);
        auto status = build_desktop_update_status(update_state, "1.5.0");
        state.SetIterationTime(elapsed_seconds(start));
        if (!outcome || !status) state.SkipWithError("the check failed");
    }
}

// The feed request alone, the network part of a check.
void BM_FetchFeed(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto release = fetch_update_release(f.updater, "1.5.0");
        state.SetIterationTime(elapsed_seconds(start));
        // Only a failed fetch is an error here; an answer without a release would still count as a
        // timed request.
        if (!release) state.SkipWithError("the fetch failed");
    }
}

// UseManualTime reports what SetIterationTime was given. Repetitions with aggregates produce the
// "median" runs that MedianReporter collects, and the millisecond unit is what main assumes when
// it reads them.
BENCHMARK(BM_FetchFeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UpdaterDownload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CheckAgainstLocalFeed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MinisignToolVerify)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VerifyFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VerifyInMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps the medians to print each figure beside its target.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the bare function name, without the suffixes for iterations and repetitions, so
    // main can look up "BM_CurlDownload". The adjusted time is in the benchmark's own unit, here
    // milliseconds. Passing the runs on keeps the usual console table.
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

    // Looking up a missing name with [] yields 0, so a benchmark left out by a filter fails the
    // test above zero. That also keeps the divisions below from dividing by zero.
    if (double curl = reporter.medians["BM_CurlDownload"], ours = reporter.medians["BM_UpdaterDownload"];
        curl > 0 && ours > 0) {
        // Throughput is the inverse of the time for the same bytes.
        double ratio = curl / ours;
        // 100 MiB in t milliseconds is 100e3 / t MiB/s: 500 ms gives 200 MiB/s. With curl at 400
        // ms the ratio is 400 / 500 = 0.80, which still passes. A missed target changes the text,
        // not the exit code.
        std::printf("\nDownloading a 100 MiB package from 127.0.0.1 with progress: %.0f MiB/s, curl %.0f MiB/s, %.2fx; "
                    "target at least 0.80x  %s\n",
                    100e3 / ours, 100e3 / curl, ratio, ratio >= 0.8 ? "ok" : "UNDER TARGET");
    }
    if (double check = reporter.medians["BM_CheckAgainstLocalFeed"]; check > 0)
        std::printf("A check against a local feed, call to answer: median %.2f ms; target at most 50 ms  %s\n", check,
                    check <= 50 ? "ok" : "OVER TARGET");
    double tool = reporter.medians["BM_MinisignToolVerify"];
    // Without the tool's median there is no baseline to divide by; a filtered run is not a
    // failure.
    if (tool <= 0) return 0;
    std::printf("\nVerifying a 100 MiB package, median against minisign -V (%.1f ms); target at most 1.20x\n", tool);
    for (const char* name : {"BM_VerifyFile", "BM_VerifyInMemory"}) {
        if (!reporter.medians.count(name)) continue;
        double ours = reporter.medians[name];
        // With the tool at 100 ms, 120 ms gives 1.20x and passes, while 130 ms gives 1.30x and
        // prints OVER TARGET.
        std::printf("  %-18s %8.1f ms  %.2fx  %s\n", name, ours, ours / tool, ours / tool <= 1.2 ? "ok" : "OVER TARGET");
    }
    return 0;
}
