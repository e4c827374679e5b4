#pragma once
// The application: one GTK main loop, the webview windows, the command
// channel, custom URI schemes, shell services and shared states.
//
//   AppBuilder builder(AppConfig{...});
//   builder.add_service(...);          // in order
//   builder.set_command_handler(...);
//   builder.manage<State>(...);        // shared states, reached by type
//   builder.register_scheme("x", ...);  // or register_async_scheme
//   builder.set_setup(...);
//   builder.add_window_event_listener(...);
//   auto app = builder.build(argc, argv);   // initialises GTK and services
//   return app->run(on_run_event);          // returns the exit code
//
// AppHandle is the thread-safe way in: copy it anywhere.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "platform/shell/command.h"
#include "platform/shell/compositing.h"
#include "platform/shell/events.h"
#include "platform/shell/geometry.h"
#include "platform/shell/scheme.h"
#include "platform/shell/service.h"
#include "platform/shell/window.h"

namespace platform::shell {

struct AppConfig {
    // Name of the page-side bridge object: window.<ipc_object_name>.invoke().
    std::string ipc_object_name = "__shellIpc";
    // A second, public copy of the API (window.<public_api_name>.invoke())
    // exists only when enabled.
    bool public_api_enabled = false;
    std::string public_api_name = "shellDesktop";
    // Directory for the web engine's persistent data (cookies, local
    // storage, caches). Empty: the engine keeps nothing on disk.
    std::string web_data_dir{};
    // Where that data was kept before, if elsewhere: moved to web_data_dir
    // before the engine starts when only it exists, so that what pages
    // stored stays theirs. Should the move fail, the engine keeps using it.
    std::string former_web_data_dir{};
    // Icon of every window that sets none of its own.
    std::optional<Icon> default_window_icon{};
    // Web inspector in every webview.
    bool developer_extras = false;
    // Every webview's console messages written to standard output (tests
    // watch pages through them).
    bool console_messages_to_stdout = false;
    // The languages pages are told the user prefers (navigator.language and
    // navigator.languages, the Accept-Language header), as BCP 47 tags, most
    // wanted first. Empty: the engine's own choice from the process locale.
    std::vector<std::string> preferred_languages{};
    // An environment variable whose value "accelerated" or "off" sets the
    // compositing of the windows that leave it to the application, in place
    // of the choice from the display's GL renderer. Empty: none.
    std::string compositing_override_variable{};
    // The program restart() execs, by its name in this executable's folder,
    // when the program is started through another executable there. Empty,
    // or when no such file exists at restart: this executable.
    std::string restart_program_name{};
};

class AppCore;

// Copyable, usable from any thread.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core);

    // A registered shared state. Requesting a type that was not registered
    // is a programming error (aborts with a message).
    template <typename T>
    T& state() const {
        return *static_cast<T*>(state_or_abort(std::type_index(typeid(T)), typeid(T).name()));
    }

    // The first service of type T, or nullptr.
    template <typename T>
    T* service() const {
        for (Service* s : services())
            if (auto* typed = dynamic_cast<T*>(s)) return typed;
        return nullptr;
    }

    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    // Builds a window (on the main thread). Fails when the label is taken.
    Result<Window> create_window(WindowOptions options) const;

    // nullopt when there is none; errors when the display cannot be asked.
    Result<std::optional<Monitor>> primary_monitor() const;
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
    Result<std::vector<Monitor>> monitors() const;

    // Replaces the preferred languages of AppConfig for every webview, on
    // the main thread (queued when called elsewhere). Pages already shown
    // see the new ones at their next look. An empty list changes nothing.
    Status set_preferred_languages(std::vector<std::string> languages) const;

    // The compositing of the windows created with Compositing::Auto:
    // accelerated on a GL renderer with hardware, off where GL is drawn in
    // software or missing, unless the environment says otherwise. Decided
    // at the first call (or the first such window) and kept for the process.
    Result<CompositingChoice> webview_compositing() const;

    // Queues `fn` for the main thread. The error is
    // "main thread is not running" once the loop has ended.
    Status run_on_main_thread(std::function<void()> fn) const;

    // Requests the exit: the run-event callback sees ExitRequested (and may
    // prevent it); otherwise the windows are destroyed, Exit is delivered
    // and run() returns `code`. When the loop no longer runs the process
    // exits at once with `code`.
    void exit(int code) const;

    // Cancels every download still running, removes what each wrote and
    // reports it as ended by the exit; on the main thread (queued when
    // called elsewhere). The exit does so too, for any still running then.
    void end_downloads() const;

    // Restarts the program: each service's before_restart hook in order,
    // then exec of the running executable with the original arguments. On
    // success it does not return; the error tells why the exec failed.
    Status restart() const;

    // The command line the program was started with (program path first).
    const std::vector<std::string>& args() const;
    // The web engine's data directory when the process may not write it (or
    // a folder the engine keeps in it), found when the engine was set up;
    // empty when it can, or keeps none.
    std::string unwritable_web_data_dir() const;

    // Whether the calling thread is the main thread.
    static bool on_main_thread();

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    void* find_state(std::type_index type) const;
    void* state_or_abort(std::type_index type, const char* name) const;
    std::vector<Service*> services() const;

    std::shared_ptr<AppCore> core_{};
};

// The built application, owned by main on the main thread.
class App {
public:
    explicit App(std::shared_ptr<AppCore> core);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    AppHandle handle() const;

    // Runs the main loop: first the setup step, then the Ready event, then
    // the events until exit. Returns the exit code. A setup step that fails
    // writes its error to standard error and ends the run with code 101.
    int run(RunEventHandler on_run_event);

private:
    std::shared_ptr<AppCore> core_{};
};

using SetupStep = std::function<Status(const AppHandle& app)>;

class AppBuilder {
public:
    explicit AppBuilder(AppConfig config = {});
    AppBuilder(const AppBuilder&) = delete;
    AppBuilder& operator=(const AppBuilder&) = delete;
    ~AppBuilder();

    AppBuilder& add_service(std::unique_ptr<Service> service);
    AppBuilder& set_command_handler(CommandHandler handler);
    AppBuilder& set_access_policy(AccessPolicy policy);
    // Registers a built-in command under its full name ("plugin:x|y"). A
    // name is registered once: a second registration stops the program in
    // the checked builds (platform/core/checks.h) and replaces the first in
    // the others.
    AppBuilder& add_builtin_command(std::string name, BuiltinCommand command);

    // Registers a shared state by its type, once: a second state of the
    // same type stops the program in the checked builds and replaces the
    // first in the others.
    template <typename T>
    AppBuilder& manage(std::shared_ptr<T> state) {
        add_state(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
        return *this;
    }
    template <typename T, typename... Args>
    AppBuilder& manage(Args&&... args) {
        return manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // `scheme` is lower case; registered with the engine in call order,
    // whichever form it has.
    AppBuilder& register_scheme(std::string scheme, SchemeHandler handler);
    AppBuilder& register_async_scheme(std::string scheme, AsyncSchemeHandler handler);
    AppBuilder& set_setup(SetupStep setup);
    AppBuilder& add_window_event_listener(WindowEventListener listener);

    // Initialises the services, then GTK (X11 backend) and the web engine,
    // in that order. `argv` is kept for restart. Fails when there is no
    // display or a service fails; a service may end the process here.
    Result<std::unique_ptr<App>> build(int argc, char** argv);

private:
    void add_state(std::type_index type, std::shared_ptr<void> state);

    std::shared_ptr<AppCore> core_{};
};

}  // namespace platform::shell
