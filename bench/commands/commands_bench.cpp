/*
 * Times the in-process half of a desktop command: looking up its table row, decoding the argument
 * text against that row and, for the profile command, running it. Settings come from a temporary
 * home that a fixture writes before the loop starts. Nothing here goes through a window or a page.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "src/commands/command_table.h"
#include "src/commands/runtime_commands.h"
#include "src/settings/runtime_config.h"
#include "tests/support/files.h"

namespace {

using namespace lumovane;

// Settings under a private XDG_DATA_HOME, as a local profile with a server.
struct SettingsHome {
    // The variable is process-wide and stays set after this object is gone; dir, though declared
    // below, is already built when this body runs.
    SettingsHome() {
        ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        DesktopRuntimeConfig config;
        config.remote_server = RemoteServer{"Lab", "https://runtime.example", "https://runtime.example"};
        (void)save_desktop_runtime_config(dir.path() / "com.lumovane.desktop", config);
    }
    test_support::TempDir dir;
};

void BM_DispatchRuntimeProfile(benchmark::State& state) {
    // Must outlive the loop, since the command reads its settings on each pass.
    SettingsHome home;
    for (auto _ : state) {
        const CommandRow* row = find_command("desktop_runtime_profile");
        auto args = read_arguments(*row, "{}");
        auto answer = runtime_profile_command();
        benchmark::DoNotOptimize(args);
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_DispatchRuntimeProfile);

void BM_ReadSaveRemoteArguments(benchmark::State& state) {
    const CommandRow* row = find_command("desktop_runtime_save_remote");
    for (auto _ : state) {
        auto args = read_arguments(*row, R"({"baseUrl":"https://runtime.example:8443","name":"Lab"})");
        benchmark::DoNotOptimize(args);
    }
}
BENCHMARK(BM_ReadSaveRemoteArguments);

}  // namespace
