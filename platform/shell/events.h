#pragma once
// Window events and run events, delivered on the main thread.

#include <functional>
#include <optional>

#include "platform/shell/geometry.h"

namespace platform::shell {

class AppHandle;
class Window;

enum class WindowEventKind {
    CloseRequested,      // the user or close() asked to close; preventable
    Destroyed,           // the window is gone; its handle's operations now fail
    Focused,             // focus gained or lost (`focused`)
    Shown,               // shown or hidden (`shown`): mapped on the screen or taken off it
    Moved,               // new outer position (`position`, physical)
    Resized,             // new inner size (`size`, physical)
    ScaleFactorChanged,  // new scale factor (`scale_factor`)
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Destroyed;
    bool focused = false;
    bool shown = false;
    PhysicalPosition position{};
    PhysicalSize size{};
    double scale_factor = 1.0;

    // CloseRequested only: keeps the window open. Other listeners still run.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

using WindowEventListener = std::function<void(const Window& window, WindowEvent& event)>;

enum class RunEventKind {
    Ready,          // the loop runs and the setup step has finished
    ExitRequested,  // exit(code) was called or the last window was destroyed; preventable
    Exit,           // the loop is about to end; windows are gone
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    // ExitRequested: the code passed to exit(), nullopt when the request
    // comes from the last window being destroyed. Exit: the exit code.
    std::optional<int> exit_code{};

    // ExitRequested only: the application keeps running.
    void prevent_exit() { exit_prevented_ = true; }
    bool exit_prevented() const { return exit_prevented_; }

private:
    bool exit_prevented_ = false;
};

using RunEventHandler = std::function<void(const AppHandle& app, RunEvent& event)>;

}  // namespace platform::shell
