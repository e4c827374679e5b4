#pragma once
// Helpers of the updater tests: a temporary XDG_DATA_HOME for the settings
// file, and running a command-line tool with a bounded wait.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/settings/runtime_config.h"
#include "tests/settings/settings_test_support.h"
#include "tests/updater/settings_text.h"

extern char** environ;

namespace lumovane::testing {

// Points XDG_DATA_HOME at a fresh directory for the life of the object.
class TempDataHome {
public:
    TempDataHome() {
        if (const char* value = ::getenv("XDG_DATA_HOME")) saved_ = value;
        ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    ~TempDataHome() {
        if (saved_) {
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    // Where the application keeps desktop-runtime.json.
    std::filesystem::path app_dir() const { return desktop_runtime_data_dir().value(); }
    std::filesystem::path settings_file() const { return app_dir() / std::string(kDesktopRuntimeConfigFileName); }
    void write_settings(const std::string& text) const {
        std::filesystem::create_directories(app_dir());
        write_file(settings_file(), text);
    }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

// Runs argv[0] from PATH with standard input on /dev/null; the exit code,
// or -1 when it could not start, died of a signal or outlived `limit`.
inline int run_tool(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumovane::testing
