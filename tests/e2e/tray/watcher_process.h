#pragma once
// The stand-in StatusNotifierWatcher (sni_watcher) as a child process of a
// test or benchmark: started with a host, without one, or with one that
// comes later; stopped by pid.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {

// Later: the host comes `delay` after the start. LateFirstAnswer: a host from
// the start, but the first registration is answered only `delay` later and
// not kept. LateFirstAnswerKept: that registration is kept and listed at once
// though answered late, and registering a kept item again drops it.
// AnsweredLater: a host from the start, but a caller's question whether there
// is one is answered only `delay` after its first. AnswersLate: a host from
// the start, but every such question is answered `delay` after it is asked.
enum class WatcherHost { Present, Absent, Later, LateFirstAnswer, LateFirstAnswerKept, AnsweredLater, AnswersLate };

class WatcherProcess {
public:
    // Writes the bus name of every registered item, a line each, to
    // `items_file`. A host that comes later does so `host_after` after the
    // start.
    WatcherProcess(const std::filesystem::path& items_file, WatcherHost host,
                   std::chrono::milliseconds host_after = std::chrono::milliseconds(0))
        : items_(items_file) {
        const std::filesystem::path ready = items_file.string() + ".out";
        const std::string delay = std::to_string(host_after.count());
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen(ready.c_str(), "w", stdout)) ::_exit(127);
            const char* option = option_for(host);
            // Every option but --no-host takes the delay.
            const bool delayed = option && host != WatcherHost::Absent;
            ::execl(LUMOVANE_SNI_WATCHER, LUMOVANE_SNI_WATCHER, items_file.c_str(), option,
                    delayed ? delay.c_str() : nullptr, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ready_ = poll([&] { return read_file(ready).find("watcher ready") != std::string::npos; }, kEventLimit);
    }
    ~WatcherProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

    bool ready() const { return ready_; }
    // The bus name of the first registered item, once one registered; empty
    // when none did within `limit`.
    std::string item(std::chrono::milliseconds limit) const {
        std::string name;
        poll([&] {
            std::istringstream lines(read_file(items_));
            return static_cast<bool>(std::getline(lines, name)) && !name.empty();
        }, limit);
        return name;
    }
    // Every line written so far: registrations, and "dropped NAME" for an item
    // a second registration dropped.
    std::string lines() const { return read_file(items_); }

private:
    static const char* option_for(WatcherHost host) {
        switch (host) {
        case WatcherHost::Present: return nullptr;
        case WatcherHost::Absent: return "--no-host";
        case WatcherHost::Later: return "--host-after";
        case WatcherHost::LateFirstAnswer: return "--late-first-answer";
        case WatcherHost::LateFirstAnswerKept: return "--late-first-answer-kept";
        case WatcherHost::AnsweredLater: return "--host-answered-after";
        case WatcherHost::AnswersLate: return "--host-answers-late";
        }
        return nullptr;
    }

    template <typename Done>
    static bool poll(Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::filesystem::path items_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// A stand-in host beside the stand-in watcher, as plasmashell is beside
// kded's watcher: owns org.kde.StatusNotifierHost-PID until it is stopped,
// by pid; the watcher's word on its host does not change with it.
class HostProcess {
public:
    explicit HostProcess(const std::filesystem::path& scratch) {
        const std::filesystem::path ready = scratch / ("host-" + std::to_string(++count_) + ".out");
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen(ready.c_str(), "w", stdout)) ::_exit(127);
            const std::string unused = (scratch / "host-items.txt").string();
            ::execl(LUMOVANE_SNI_WATCHER, LUMOVANE_SNI_WATCHER, unused.c_str(), "--host-only",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
        while (!(ready_ = read_file(ready).find("host ready") != std::string::npos) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~HostProcess() { stop(); }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool ready() const { return ready_; }
    // Ends it as a crash would: its name goes with it.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    static inline int count_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace lumovane::testing
