// Time from starting a second launch to its exit after handing over to a
// running primary (the single-instance probe program). Without a session
// bus the benchmark runs itself again under dbus-run-session.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/child_process.h"

extern char** environ;

namespace {

const char* kProbe = PROBE_PATH;

void BM_SecondLaunchHandOver(benchmark::State& state) {
    // The primary: its standard input is a pipe we hold, its output goes
    // to a pipe we read once to know it owns the name.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(kProbe), nullptr};
    pid_t primary = -1;
    posix_spawn(&primary, kProbe, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    char first[16] = {};
    if (::read(out[0], first, 8) != 8 || std::string(first, 7) != "primary") {
        state.SkipWithError("probe did not become primary");
    }
    // The primary's reports are drained after each launch so that it never
    // blocks on a full pipe.
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);

    std::string link = "lumovane://auth/callback?code=abc&state=xyz";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto exit = platform::process::run_program({kProbe, link});
        auto end = std::chrono::steady_clock::now();
        if (!exit.ok() || !exit->success()) state.SkipWithError("second launch failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        char drain[4096];
        while (::read(out[0], drain, sizeof drain) > 0) {
        }
    }
    ::close(in[1]);
    ::waitpid(primary, nullptr, 0);
    ::close(out[0]);
}
BENCHMARK(BM_SecondLaunchHandOver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)
    ->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("LUMOVANE_BENCH_BUS")) {
        setenv("LUMOVANE_BENCH_BUS", "1", 1);
        std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        ::execvp("dbus-run-session", args.data());
        return 127;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
