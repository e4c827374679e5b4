// Placeholder bodies so dependants link while the shell is written.
#include <cstdio>
#include <cstdlib>

#include "platform/shell/app.h"
#include "platform/shell/log.h"

namespace platform::shell {

// An empty but complete type is enough: the handles below store and copy a shared_ptr to it, and
// nothing reads a member.
class AppCore {};

namespace {
// One source for the failure text: methods returning Status pass it on as it is, those returning
// Result take the error out of it with take_error().
Status not_ready() { return make_error("window shell not implemented yet"); }
}  // namespace

Responder::Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
void Responder::resolve(std::string) const {}
void Responder::reject(std::string) const {}
// Stays false even after resolve() or reject(), which drop their argument and record nothing.
bool Responder::answered() const { return false; }
// The caller gets a reference, so the string must outlive the call; all responders share this one
// static object.
const std::string& Responder::command() const { static std::string s; return s; }

void set_log_hook(LogHook) {}
void log_message(LogLevel, std::string_view, std::string_view) {}

Window::Window(std::shared_ptr<Record> record) : record_(std::move(record)) {}
const std::string& Window::label() const { static std::string s; return s; }
// The handle carries a null core. The AppHandle methods below do not touch core_, so they answer
// the same on it as on any other handle.
AppHandle Window::app() const { return AppHandle(nullptr); }
Status Window::show() const { return not_ready(); }
Status Window::hide() const { return not_ready(); }
Status Window::unminimize() const { return not_ready(); }
Status Window::focus() const { return not_ready(); }
Status Window::close() const { return not_ready(); }
Status Window::destroy() const { return not_ready(); }
Status Window::set_title(const std::string&) const { return not_ready(); }
Status Window::set_size(LogicalSize) const { return not_ready(); }
Status Window::set_position(PhysicalPosition) const { return not_ready(); }
Status Window::set_icon(const Icon&) const { return not_ready(); }
Result<bool> Window::is_visible() const { return not_ready().take_error(); }
Result<PhysicalSize> Window::inner_size() const { return not_ready().take_error(); }
Result<PhysicalSize> Window::outer_size() const { return not_ready().take_error(); }
Result<PhysicalPosition> Window::inner_position() const { return not_ready().take_error(); }
Result<PhysicalPosition> Window::outer_position() const { return not_ready().take_error(); }
Result<double> Window::scale_factor() const { return not_ready().take_error(); }
// The callback is dropped without being called, so the returned error is the caller's one notice.
Status Window::evaluate_script(const std::string&, std::function<void(Result<std::string>)>) const { return not_ready(); }
Status Window::navigate(const std::string&) const { return not_ready(); }
Result<std::string> Window::url() const { return not_ready().take_error(); }
Result<Icon> decode_png_icon(const void*, std::size_t) { return not_ready().take_error(); }

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
// Reports "no such window" rather than an error, unlike create_window() and the monitor calls.
std::optional<Window> AppHandle::get_window(std::string_view) const { return std::nullopt; }
std::vector<Window> AppHandle::windows() const { return {}; }
Result<Window> AppHandle::create_window(WindowOptions) const { return not_ready().take_error(); }
Result<std::optional<Monitor>> AppHandle::primary_monitor() const { return not_ready().take_error(); }
Result<std::optional<Monitor>> AppHandle::monitor_from_point(PhysicalPosition) const { return not_ready().take_error(); }
Result<std::vector<Monitor>> AppHandle::monitors() const { return not_ready().take_error(); }
// The function is destroyed without having run; a caller that waits for its effect must look at
// the Status first.
Status AppHandle::run_on_main_thread(std::function<void()>) const { return not_ready(); }
// std::exit runs atexit handlers and static destructors but does not unwind the stack, so locals
// of the callers are not destroyed.
void AppHandle::exit(int code) const { std::exit(code); }
Status AppHandle::restart() const { return not_ready(); }
const std::vector<std::string>& AppHandle::args() const { static std::vector<std::string> v; return v; }
bool AppHandle::on_main_thread() { return false; }
void* AppHandle::find_state(std::type_index) const { return nullptr; }
// Where find_state() answers null, this ends the process, so a caller need not check the pointer.
// `name` goes to %s and must not be null.
void* AppHandle::state_or_abort(std::type_index, const char* name) const {
    std::fprintf(stderr, "state %s is not registered\n", name);
    std::abort();
}
std::vector<Service*> AppHandle::services() const { return {}; }

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
App::~App() = default;
AppHandle App::handle() const { return AppHandle(core_); }
// Returns 101 at once; the handler is dropped and receives no event.
int App::run(RunEventHandler) { return 101; }

AppBuilder::AppBuilder(AppConfig) {}
AppBuilder::~AppBuilder() = default;
// The builder takes ownership and keeps nothing, so the service is destroyed during the call and
// not at the end of the application.
AppBuilder& AppBuilder::add_service(std::unique_ptr<Service>) { return *this; }
AppBuilder& AppBuilder::set_command_handler(CommandHandler) { return *this; }
AppBuilder& AppBuilder::set_access_policy(AccessPolicy) { return *this; }
AppBuilder& AppBuilder::register_scheme(std::string, SchemeHandler) { return *this; }
AppBuilder& AppBuilder::set_setup(SetupStep) { return *this; }
AppBuilder& AppBuilder::add_window_event_listener(WindowEventListener) { return *this; }
// Fails whatever was chained before it, so no App comes out of a builder.
Result<std::unique_ptr<App>> AppBuilder::build(int, char**) { return not_ready().take_error(); }
// Drops its reference to the state; find_state() still gives null for a type added here.
void AppBuilder::add_state(std::type_index, std::shared_ptr<void>) {}

}  // namespace platform::shell
