#pragma once
// A shell service: a piece of desktop integration (single instance, saved
// window state, start at login, ...) plugged into the application at build
// time. Services are initialised in the order they were added, on the main
// thread, before the event loop runs.

#include <optional>
#include <string_view>

#include "platform/core/result.h"

namespace platform::shell {

class AppHandle;
class Window;

// What a service's init decided.
struct ServiceInit {
    // Set: the process exits with this code right after the hook returns
    // (a second launch handing over to the running instance, for instance);
    // no later service is initialised and no window is built.
    std::optional<int> exit_code{};

    static ServiceInit proceed() { return {}; }
    static ServiceInit exit_process(int code) { return ServiceInit{code}; }
};

class Service {
public:
    virtual ~Service() = default;

    // A short identifier, unique among the application's services.
    virtual std::string_view name() const = 0;

    // Runs during AppBuilder::build(), in order, after the states are
    // registered and before the toolkit and the web engine are initialised.
    // An error fails the build.
    virtual Result<ServiceInit> init(const AppHandle& app) = 0;

    // Runs on the main thread when a window has been built, before it is
    // first shown (to restore a saved size and position, for instance).
    virtual void on_window_created(const Window&) {}

    // Runs before the program restarts (release a bus name, flush a file).
    virtual void before_restart(const AppHandle&) {}
};

}  // namespace platform::shell
