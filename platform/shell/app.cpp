/*
 * Takes a GTK and WebKit application from assembly to its exit or restart. The builder fills one
 * shared core, and build() brings it up in a fixed order: services, toolkit, web context, then
 * downloads, bridge and schemes. run() queues the setup step and enters the GTK loop, from which
 * events reach the run handler and the window listeners. Handles are thin references to the same
 * core, and their window and monitor calls that need GTK are carried to the main thread. Leaving
 * takes two steps: a request the run handler can prevent, then a final teardown that happens once.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/async/main_thread.h"
#include "platform/core/checks.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/stderr_line.h"
#include "platform/shell/app_core.h"
#include "platform/shell/bridge.h"
#include "platform/shell/downloads.h"
#include "platform/shell/scheme_registration.h"
#include "platform/shell/shell_log.h"

namespace platform::shell {

// ---- AppCore ---------------------------------------------------------------

void AppCore::deliver_run_event(RunEvent& event) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (!run_handler) return;
    // The handler gets the event by reference, and request_exit reads its answer from the same
    // object afterwards. Exceptions stop here because run_setup, a C callback of GLib, delivers
    // events too, and nothing may unwind through GLib's frames.
    try {
        run_handler(handle(), event);
    } catch (const std::exception& e) {
        log_shell(LogLevel::Error, std::string("run-event callback failed: ") + e.what());
    } catch (...) {
        log_shell(LogLevel::Error, "run-event callback failed");
    }
}

void AppCore::deliver_window_event(const Window& window, WindowEvent& event) {
    PLATFORM_EXPECT_MAIN_THREAD();
    // Listeners run in the order they were added and share one event object, so a later one sees
    // what an earlier one changed. Each has its own try: one that throws does not keep the event
    // from the rest.
    for (auto& listener : window_listeners) {
        try {
            listener(window, event);
        } catch (const std::exception& e) {
            log_shell(LogLevel::Error, "window-event listener failed: " + std::string(e.what()));
        } catch (...) {
            log_shell(LogLevel::Error, "window-event listener failed");
        }
    }
}

void AppCore::request_exit(std::optional<int> code) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (exiting) return;
    RunEvent event;
    event.kind = RunEventKind::ExitRequested;
    event.exit_code = code;
    deliver_run_event(event);
    // exiting is read a second time because the handler may have run a nested main loop in which
    // another exit was completed. A request without a code ends with 0.
    if (event.exit_prevented() || exiting) return;
    finish_exit(code.value_or(0));
}

void AppCore::finish_exit(int code) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (exiting) return;
    // Set before any teardown: destroying windows or telling the handler can lead to another exit
    // request, which must return at once instead of starting the teardown again. The first code
    // therefore stands.
    exiting = true;
    exit_code = code;
    // The records are copied out and the lock is dropped before any widget is destroyed. Code that
    // runs on destruction may want windows_mutex or change the map, which would deadlock or break
    // the iteration. The shared pointers keep the records alive meanwhile.
    std::vector<std::shared_ptr<Window::Record>> open;
    {
        std::lock_guard lock(windows_mutex);
        for (auto& [label, record] : windows) open.push_back(record);
    }
    end_running_downloads(*this);
    for (auto& record : open)
        if (record->window) gtk_widget_destroy(GTK_WIDGET(record->window));
    // The engine makes its own files and folders with the umask's modes; its
    // 0700 folder keeps them private. Mended here as far as made by now; what
    // its processes write as they end is mended at the next start.
    if (!web_data_in_use.empty()) file_io::keep_private(web_data_in_use, true);
    RunEvent event;
    event.kind = RunEventKind::Exit;
    event.exit_code = code;
    deliver_run_event(event);
    // gtk_main_quit is valid only inside a running loop. When the exit is finished before run()
    // gets that far, run() sees exiting and never enters gtk_main.
    if (loop_running) gtk_main_quit();
}

// ---- AppHandle -------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

// The lookup is by exact type, so the caller may cast the pointer back to that type only; asking
// for a base class of a registered type finds nothing. The core keeps ownership.
void* AppHandle::find_state(std::type_index type) const {
    if (!core_) return nullptr;
    auto it = core_->states.find(type);
    return it == core_->states.end() ? nullptr : it->second.get();
}

void* AppHandle::state_or_abort(std::type_index type, const char* name) const {
    void* state = find_state(type);
    // A handle without a core ends here as well, since find_state gives null for it. Use
    // find_state where the state may rightly be absent.
    if (!state) {
        platform::write_stderr_line(std::string("shared state ") + name + " was never registered");
        std::abort();
    }
    return state;
}

std::vector<Service*> AppHandle::services() const {
    // Borrowed pointers in order of registration; the core owns the services.
    std::vector<Service*> out;
    if (core_)
        for (auto& service : core_->services) out.push_back(service.get());
    return out;
}

std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->windows_mutex);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end()) return std::nullopt;
    // The Window shares the record, so it stays usable as an object after the lock is gone and
    // even after the map has dropped the label.
    return Window(it->second);
}

std::vector<Window> AppHandle::windows() const {
    std::vector<Window> out;
    if (!core_) return out;
    std::lock_guard lock(core_->windows_mutex);
    for (auto& [label, record] : core_->windows) out.emplace_back(record);
    return out;
}

Result<Window> AppHandle::create_window(WindowOptions options) const {
    if (!core_) return make_error("application is not available");
    // The closure holds the core itself and not this handle, so the core lives until the main
    // thread has finished, whatever becomes of the handle.
    auto core = core_;
    return async::MainThread::invoke(
        [core, options = std::move(options)]() mutable { return create_window_on_main(core, std::move(options)); });
}

const CompositingChoice& webview_compositing_on_main(AppCore& core) {
    PLATFORM_EXPECT_MAIN_THREAD();
    // Chosen on first use and then kept, so the GL probe runs at most once per core and every
    // window gets the same answer. The reference points into the core; webview_compositing hands a
    // copy to other threads.
    if (!core.compositing)
        core.compositing =
            choose_compositing(compositing_environment(core.config.compositing_override_variable), probe_gl_renderer);
    return *core.compositing;
}

Result<CompositingChoice> AppHandle::webview_compositing() const {
    if (!core_) return make_error("application is not available");
    auto core = core_;
    return async::MainThread::invoke(
        [core]() -> Result<CompositingChoice> { return webview_compositing_on_main(*core); });
}

namespace {

Monitor monitor_of(GdkMonitor* monitor) {
    Monitor out;
    // GDK reports geometry in application pixels, and the fields here are physical ones. At scale
    // 2, a monitor at x = 1920 with 1920x1080 becomes x = 3840 with 3840x2160. The lower bound of
    // 1 keeps an odd scale from collapsing the area to nothing.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    out.position = {area.x * scale, area.y * scale};
    out.size = {area.width * scale, area.height * scale};
    gdk_monitor_get_workarea(monitor, &area);
    out.work_area_position = {area.x * scale, area.y * scale};
    out.work_area_size = {area.width * scale, area.height * scale};
    out.scale_factor = scale;
    const char* model = gdk_monitor_get_model(monitor);
    out.name = model ? model : "";
    return out;
}

Result<GdkDisplay*> display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display is open");
    return display;
}

}  // namespace

Result<std::optional<Monitor>> AppHandle::primary_monitor() const {
    return async::MainThread::invoke([]() -> Result<std::optional<Monitor>> {
        GdkDisplay* d = TRY(display());
        GdkMonitor* monitor = gdk_display_get_primary_monitor(d);
        // Having no primary monitor is a success with an empty value; an error means that no
        // display is open.
        if (!monitor) return std::optional<Monitor>();
        return std::optional<Monitor>(monitor_of(monitor));
    });
}

Result<std::optional<Monitor>> AppHandle::monitor_from_point(PhysicalPosition point) const {
    return async::MainThread::invoke([point]() -> Result<std::optional<Monitor>> {
        GdkDisplay* d = TRY(display());
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
            Monitor m = monitor_of(gdk_display_get_monitor(d, i));
            // Left and top edges belong to the monitor, right and bottom ones do not. With two
            // monitors 1920 wide side by side, x = 1919 is on the first and x = 1920 on the
            // second, never on both. The point is in physical pixels, as monitor_of computes them.
            if (point.x >= m.position.x && point.y >= m.position.y && point.x < m.position.x + m.size.width &&
                point.y < m.position.y + m.size.height)
                return std::optional<Monitor>(std::move(m));
        }
        return std::optional<Monitor>();
    });
}

Result<std::vector<Monitor>> AppHandle::monitors() const {
    return async::MainThread::invoke([]() -> Result<std::vector<Monitor>> {
        GdkDisplay* d = TRY(display());
        std::vector<Monitor> out;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
        return out;
    });
}

Status AppHandle::run_on_main_thread(std::function<void()> fn) const {
    // Success means only that the work was queued; the caller learns nothing of how it went.
    if (!async::MainThread::post(std::move(fn))) return make_error(async::MainThread::not_running_text());
    return ok_status();
}

void AppHandle::exit(int code) const {
    // A weak reference, so a queued exit does not keep the core alive; if the core is gone by
    // then, the request does nothing.
    std::weak_ptr<AppCore> weak = core_;
    // Always queued, so an exit asked for inside a callback runs after it.
    bool posted = async::MainThread::post([weak, code] {
        if (auto core = weak.lock()) core->request_exit(code);
    });
    // With no main thread to take the request, neither ExitRequested nor Exit is delivered and the
    // process ends from the calling thread.
    if (!posted) {
        std::fflush(nullptr);
        std::exit(code);
    }
}

void AppHandle::end_downloads() const {
    if (!core_) return;
    // On the main thread the downloads have been dealt with when this returns. From any other
    // thread the work is only queued, and the caller must not count on it being done.
    if (async::MainThread::is_current()) {
        end_running_downloads(*core_);
        return;
    }
    std::weak_ptr<AppCore> weak = core_;
    (void)async::MainThread::post([weak] {
        if (auto core = weak.lock()) end_running_downloads(*core);
    });
}

namespace {

// Returns only on failure, because a successful execv replaces the process. Services are told
// first so they can let go of what the new image must find free. If the restart fails, the process
// goes on with services that have already been through before_restart.
Status exec_self(AppCore& core) {
    for (auto& service : core.services) {
        try {
            service->before_restart(core.handle());
        } catch (const std::exception& e) {
            log_shell(LogLevel::Error, "service " + std::string(service->name()) + " failed before restart: " + e.what());
        } catch (...) {
            log_shell(LogLevel::Error, "service " + std::string(service->name()) + " failed before restart");
        }
    }
    std::vector<char*> argv;
    // The pointers lead into core.args, which must stay unchanged until execv has copied the
    // strings. The closing null is how execv finds the end.
    for (auto& arg : core.args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // execv throws away stdio buffers with the old image, so pending output is written now. The
    // marking below starts at descriptor 3, which leaves the standard streams to the new image. It
    // only sets close-on-exec, so after a failed execv this process still has its descriptors
    // open.
    std::fflush(nullptr);
    // Nothing this process holds may leak into the new image, whoever opened it.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The path, not /proc/self/exe: after an update replaced the executable,
    // the link still names the old, deleted file.
    std::error_code ec;
    // A path that is empty, missing or fails to execute falls through to the link, which still
    // starts the running image. The error text below then describes that last attempt.
    if (!core.exe_path.empty() && std::filesystem::exists(core.exe_path, ec)) ::execv(core.exe_path.c_str(), argv.data());
    ::execv("/proc/self/exe", argv.data());
    return make_error("failed to restart the program: " + os_error_text(errno));
}

}  // namespace

Status AppHandle::restart() const {
    if (!core_) return make_error("application is not available");
    auto core = core_;
    // Run on the main thread, where the services' before_restart is then called too. A caller on
    // another thread gets an answer only when the restart failed.
    return async::MainThread::invoke([core]() -> Status { return exec_self(*core); });
}

const std::vector<std::string>& AppHandle::args() const {
    // Gives a handle without a core something lasting to refer to, as the method returns a
    // reference.
    static const std::vector<std::string> none;
    return core_ ? core_->args : none;
}

// Filled in when build() makes the web context, so a service asking during its init still gets an
// empty string.
std::string AppHandle::unwritable_web_data_dir() const { return core_ ? core_->web_data_unwritable : std::string(); }

bool AppHandle::on_main_thread() { return async::MainThread::is_current(); }

// ---- App -------------------------------------------------------------------

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

App::~App() = default;

AppHandle App::handle() const { return AppHandle(core_); }

namespace {

gboolean run_setup(gpointer data) {
    auto* core = static_cast<AppCore*>(data);
    Status status = ok_status();
    if (core->setup) {
        try {
            status = core->setup(core->handle());
        } catch (const std::exception& e) {
            status = make_error(std::string("setup step threw: ") + e.what());
        } catch (...) {
            status = make_error("setup step threw an unknown exception");
        }
    }
    if (!status) {
        platform::write_stderr_line("setup step failed: " + status.error());
        // finish_exit and not request_exit: a failed setup cannot be refused by the handler. Ready
        // is never delivered in that case, but Exit is.
        core->finish_exit(101);
        return G_SOURCE_REMOVE;
    }
    RunEvent ready;
    ready.kind = RunEventKind::Ready;
    core->deliver_run_event(ready);
    return G_SOURCE_REMOVE;
}

}  // namespace

int App::run(RunEventHandler on_run_event) {
    core_->run_handler = std::move(on_run_event);
    // Only queued here. The step runs once gtk_main turns, so a failing setup finds a loop to
    // quit. The source holds a plain pointer to the core, which this App keeps alive while the
    // loop runs.
    g_idle_add_full(G_PRIORITY_HIGH, run_setup, core_.get(), nullptr);
    core_->loop_running = true;
    if (!core_->exiting) gtk_main();
    core_->loop_running = false;
    // No loop will drain the queue from here on, so the main thread is withdrawn and later work
    // can be refused instead of waiting forever.
    async::MainThread::detach();
    return core_->exit_code;
}

// ---- AppBuilder ------------------------------------------------------------

AppBuilder::AppBuilder(AppConfig config) : core_(std::make_shared<AppCore>()) {
    core_->config = std::move(config);
    add_window_commands(*core_);
}

AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::add_service(std::unique_ptr<Service> service) {
    // The order of registration is also the order of init in build() and of before_restart in
    // exec_self, so a service that relies on another must be added after it.
    core_->services.push_back(std::move(service));
    return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
    core_->command_handler = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::set_access_policy(AccessPolicy policy) {
    core_->access_policy = std::move(policy);
    return *this;
}

AppBuilder& AppBuilder::add_builtin_command(std::string name, BuiltinCommand command) {
    PLATFORM_CHECK(!core_->builtin_commands.contains(name), "a built-in command's name is registered once");
    core_->builtin_commands.insert_or_assign(std::move(name), std::move(command));
    return *this;
}

void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> state) {
    PLATFORM_CHECK(!core_->states.contains(type), "a shared state's type is registered once");
    // A shared_ptr<void> remembers the deleter it was created with, so the object is still
    // destroyed as its real type.
    core_->states[type] = std::move(state);
}

AppBuilder& AppBuilder::register_scheme(std::string scheme, SchemeHandler handler) {
    // The synchronous handler is wrapped as an asynchronous one, so the core keeps a single kind
    // of handler. Schemes must be added before build(), which registers the list with the engine.
    core_->schemes.emplace_back(std::move(scheme), answer_at_once(std::move(handler)));
    return *this;
}

AppBuilder& AppBuilder::register_async_scheme(std::string scheme, AsyncSchemeHandler handler) {
    core_->schemes.emplace_back(std::move(scheme), std::move(handler));
    return *this;
}

AppBuilder& AppBuilder::set_setup(SetupStep setup) {
    core_->setup = std::move(setup);
    return *this;
}

AppBuilder& AppBuilder::add_window_event_listener(WindowEventListener listener) {
    core_->window_listeners.push_back(std::move(listener));
    return *this;
}

namespace {

bool entry_exists(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling symlink counts as an entry. So does a path that
    // cannot be examined, for example with EACCES: in doubt the place is taken and nothing is
    // moved there.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// The directory the engine is to use: the configured one, after the data of
// the former one has been moved there; the former one when that move fails.
std::string adopt_web_data_dir(const AppConfig& config) {
    const std::string& former = config.former_web_data_dir;
    // Nothing is moved when no former directory is configured, when the new place is already
    // taken, or when there is nothing at the old one. After a successful move the second test ends
    // the matter on later starts.
    if (former.empty() || entry_exists(config.web_data_dir) || !entry_exists(former)) return config.web_data_dir;
    // RENAME_NOREPLACE: data that appears at the new place meanwhile is kept.
    if (::renameat2(AT_FDCWD, former.c_str(), AT_FDCWD, config.web_data_dir.c_str(), RENAME_NOREPLACE) == 0)
        return config.web_data_dir;
    log_shell(LogLevel::Warn, "the web engine's data stays in " + former + ": moving it to " + config.web_data_dir +
                                     " failed: " + os_error_text(errno));
    // Staying with the old directory keeps its sessions usable for this run. The next start tries
    // the move again if the new place is still absent.
    return former;
}

GRef<WebKitWebContext> make_stored_web_context(const AppConfig& config, std::string& data_in_use,
                                               std::string& unwritable) {
    // With no directory configured nothing is stored. Both output strings stay untouched, so
    // finish_exit has no folder to mend.
    if (config.web_data_dir.empty()) return GRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    const std::string data = adopt_web_data_dir(config);
    std::string cache = data + "/cache";
    // The cookie store holds the pages' sessions: the folders are the user's
    // alone before the engine makes a file in them, and what an earlier
    // version left readable is mended. One the engine cannot write keeps
    // nothing of the pages' (it goes on without), which is worth naming.
    for (const std::string& dir : {data, cache}) {
        // The data folder comes first because the cache lies inside it. A failure only warns and
        // the start goes on; unwritable names the data folder even when the cache alone is
        // affected.
        if (auto made = file_io::make_private_dir(dir); !made) {
            log_shell(LogLevel::Warn, "the web engine's folder " + dir + " is not private: " + made.error());
            unwritable = data;
        } else if (::access(dir.c_str(), W_OK) != 0) {
            log_shell(LogLevel::Warn, "the web engine's folder " + dir + " cannot be written: " + os_error_text(errno));
            unwritable = data;
        }
    }
    file_io::keep_private(data, true);
    // Remembered for finish_exit, which mends the modes in this same folder once more.
    data_in_use = data;
    // adopt takes over the reference that the constructor function returns without adding another.
    // The context holds its own reference to the manager, so the local one may go when this
    // function returns.
    GRef<WebKitWebsiteDataManager> manager = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    auto context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    // A data directory alone does not make cookies last: WebKit keeps them in memory until
    // persistent storage is set.
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return context;
}

void apply_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
    // An empty list leaves the engine's own choice of languages in place.
    if (languages.empty()) return;
    std::vector<const char*> list;
    list.reserve(languages.size() + 1);
    // The array borrows the strings and must end in a null pointer: {"de", "en"} is passed as
    // three entries.
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

GRef<WebKitWebContext> make_web_context(const AppConfig& config, std::string& data_in_use, std::string& unwritable) {
    auto context = make_stored_web_context(config, data_in_use, unwritable);
    apply_preferred_languages(context.get(), config.preferred_languages);
    return context;
}

}  // namespace

Status AppHandle::set_preferred_languages(std::vector<std::string> languages) const {
    // An empty list changes nothing, so it cannot be used to clear an earlier choice.
    if (languages.empty()) return ok_status();
    auto apply = [core = core_, languages = std::move(languages)]() mutable {
        core->config.preferred_languages = std::move(languages);
        // Before build() has made the context, only the configuration changes, and
        // make_web_context applies it later. A service can therefore choose the languages in its
        // init.
        if (core->web_context) apply_preferred_languages(core->web_context.get(), core->config.preferred_languages);
    };
    if (on_main_thread()) {
        apply();
        return ok_status();
    }
    return run_on_main_thread(std::move(apply));
}

Result<std::unique_ptr<App>> AppBuilder::build(int argc, char** argv) {
    if (core_->built) return make_error("the application was already built");
    // Set before anything can fail, so a builder whose build failed cannot be tried again.
    core_->built = true;
    // Copied before gtk_init_check, which may remove the options it recognises from argv; a
    // restart passes on the full original list.
    for (int i = 0; i < argc; ++i) core_->args.emplace_back(argv[i]);
    std::error_code ec;
    // Resolved at the start, while the link still gives the plain path; once the file is replaced,
    // Linux adds " (deleted)" to it. If this fails, exe_path stays empty and exec_self uses the
    // link.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) core_->exe_path = exe.string();
    if (!ec && !core_->config.restart_program_name.empty()) {
        // The restart program is looked for beside the executable: /opt/app/viewer with the name
        // "launcher" gives /opt/app/launcher. If it does not exist, a restart starts the
        // executable itself.
        auto program = exe.parent_path() / core_->config.restart_program_name;
        if (std::filesystem::exists(program, ec)) core_->exe_path = program.string();
    }

    install_log_writer();
    // Attached before the services start, so that their init can already post work to the main
    // thread.
    async::MainThread::attach();

    // Services start before the toolkit and the web engine, so a service that
    // ends the process (a second launch handing over) does it without paying
    // for either; toolkit work belongs in on_window_created.
    AppHandle app(core_);
    for (auto& service : core_->services) {
        // A placeholder that either the call or one of the handlers replaces.
        Result<ServiceInit> init = make_error("");
        try {
            init = service->init(app);
        } catch (const std::exception& e) {
            init = make_error(std::string("threw: ") + e.what());
        } catch (...) {
            init = make_error("threw an unknown exception");
        }
        // The first failure ends the build, and the services after it are not started.
        if (!init) return make_error("service " + std::string(service->name()) + " failed to start: " + init.error());
        // A service can end the process here with its own code. The run handler is only set in
        // run(), so no Exit event is delivered.
        if (init->exit_code) {
            std::fflush(nullptr);
            std::exit(*init->exit_code);
        }
    }

    // Must precede gtk_init_check, which opens the display. In a Wayland session the program then
    // needs XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) return make_error("cannot open a display (GTK initialisation failed)");
    // The context must be in the core before the steps below, which set up the core around it, and
    // before a window can be made.
    core_->web_context = make_web_context(core_->config, core_->web_data_in_use, core_->web_data_unwritable);
    connect_downloads(*core_);
    prepare_bridge(*core_);
    register_schemes(*core_);
    return std::make_unique<App>(core_);
}

}  // namespace platform::shell
