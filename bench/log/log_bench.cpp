// Cost of one log call as the shell makes it: filter, format, standard
// output (here /dev/null) and the size-limited file, rotation included.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log/log.h"
#include "src/app/service_settings.h"
#include "tests/support/files.h"

namespace {

void BM_LogInfoLine(benchmark::State& state) {
    const test_support::TempDir dir;
    int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto config = lumovane::shell_log_config();
    config.directory = dir.path();
    config.stdout_fd = null_fd;
    platform::log::init(config);
    for (auto _ : state) {
        platform::log::info(lumovane::kLogLocalRuntime, "sidecar startup output: listening on 127.0.0.1:43127");
    }
    platform::log::reset();
    ::close(null_fd);
}
BENCHMARK(BM_LogInfoLine);

void BM_LogFilteredRecord(benchmark::State& state) {
    auto config = lumovane::shell_log_config();
    config.directory.clear();
    config.stdout_fd = -1;
    platform::log::init(config);
    for (auto _ : state) platform::log::info("platform_webview::load", "dropped");
    platform::log::reset();
}
BENCHMARK(BM_LogFilteredRecord);

}  // namespace

BENCHMARK_MAIN();
