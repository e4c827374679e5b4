#pragma once
// A real tray host that a script of tests/support runs in the test's own
// session (GNOME Shell, KDE Plasma), stopped by pid when the test ends.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {

class HostScript {
public:
    // Runs tests/support/<script> with `args`; ready once the host's
    // StatusNotifierWatcher is on the bus.
    HostScript(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> argv_text{std::string(LUMOVANE_SOURCE_DIR "/tests/support/") + script};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : argv_text) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ready_ =
            run_command({"gdbus", "wait", "--session", "--timeout", "60", "org.kde.StatusNotifierWatcher"}).has_value();
    }
    ~HostScript() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HostScript(const HostScript&) = delete;
    HostScript& operator=(const HostScript&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

inline bool tray_host_registered() {
    return run_command({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"})
               .value_or("") == "(<true>,)";
}

}  // namespace lumovane::testing
