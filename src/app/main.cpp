// Process entry: fixes the start-up trace, removes key-carrying variables,
// assembles the application in a fixed order, builds the application
// context on a thread of its own and runs the event loop.

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/app_context.h"
#include "context/app_identity.h"
#include "context/default_window_icon.h"
#include "context/shell_constants.h"
#include "platform/core/dirs.h"
#include "platform/core/os_error.h"
#include "platform/core/stderr_line.h"
#include "platform/shell/app.h"
#include "src/app/builtin_commands.h"
#include "src/app/desktop_shutdown.h"
#include "src/app/lifecycle.h"
#include "src/app/local_startup.h"
#include "src/app/setup_step.h"
#include "src/app/shell_services.h"
#include "src/app/test_hooks.h"
#include "src/commands/command_dispatcher.h"
#include "src/commands/command_table.h"
#include "src/identity/command_line.h"
#include "src/identity/launch_names.h"
#include "src/identity/process_entry.h"
#include "src/notices/notification_client.h"
#include "src/runtime/local/local_runtime.h"
#include "src/settings/runtime_config.h"
#include "src/shell_pages/loading_page.h"
#include "src/shell_pages/recovery_page.h"
#include "src/shortcut/shortcut_service.h"
#include "src/shortcut/shortcut_state.h"
#include "src/signin/browser_signin.h"
#include "src/state/app_handle.h"
#include "src/state/app_state.h"
#include "src/state/shell_ports.h"
#include "src/state/startup_trace.h"
#include "src/tray/tray_icon.h"
#include "src/updater/updater_service.h"
#include "src/window/startup_failure.h"
#include "src/window/web_languages.h"
#include "src/window/window_state_service.h"

namespace lumovane {
namespace {

using platform::shell::AppHandle;
using platform::shell::SchemeRequest;

Locale settings_locale() {
    auto config = load_desktop_runtime_config();
    return config.ok() ? config->locale : Locale::En;
}

platform::HttpResponse recovery_scheme_handler(AppHandle app, const SchemeRequest& request) {
    if (request.webview_label != kMainWindowLabel)
        return serve_recovery_protocol(request.webview_label, Locale::En, std::nullopt);
    const Locale locale = settings_locale();
    std::optional<RecoveryPageContext> context;
    if (auto stored = remote_recovery_context(app_state(app))) {
        context = RecoveryPageContext{stored->name, stored->base_url,
                                      stored->sent_to.empty() ? stored->message
                                                              : remote_sent_away_message(locale, stored->sent_to)};
    } else {
        auto config = load_desktop_runtime_config();
        std::optional<RecoveryServer> server;
        if (config.ok() && config->remote_server)
            server = RecoveryServer{config->remote_server->name, config->remote_server->base_url};
        context = fallback_recovery_context(server, config.ok() ? config->locale : Locale::En);
    }
    return serve_recovery_protocol(request.webview_label, locale, context);
}

platform::HttpResponse startup_error_scheme_handler(AppHandle app, const SchemeRequest& request) {
    return render_startup_error_scheme(app, request.webview_label);
}

platform::HttpResponse startup_scheme_handler(AppHandle, const SchemeRequest& request) {
    if (request.webview_label != kMainWindowLabel) return serve_startup_protocol(request.webview_label, Locale::En);
    return serve_startup_protocol(request.webview_label, settings_locale());
}

platform::HttpResponse update_scheme_handler(AppHandle app, const SchemeRequest& request) {
    return serve_update_protocol(app, request);
}

void tray_scheme_handler(AppHandle app, const SchemeRequest& request, platform::shell::SchemeReply reply) {
    serve_tray_protocol(app, request.webview_label, request.uri, std::move(reply));
}

void* create_generated_context(void* out) {
    try {
        *static_cast<std::shared_ptr<AppContext>*>(out) =
            std::make_shared<AppContext>(generate_app_context(shell_page_commands()));
    } catch (const std::exception& e) {
        platform::write_stderr_line(
            std::string("the generated application context failed unexpectedly during creation: ") + e.what());
        std::fflush(stderr);
        std::_Exit(101);
    } catch (...) {
        platform::write_stderr_line("the generated application context failed unexpectedly during creation");
        std::fflush(stderr);
        std::_Exit(101);
    }
    return nullptr;
}

std::shared_ptr<AppContext> build_context_on_thread() {
    std::shared_ptr<AppContext> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, create_generated_context, &context);
    pthread_attr_destroy(&attr);
    if (rc != 0) exit_unrecoverable("unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
    pthread_setname_np(thread, "lumovane-context");
    pthread_join(thread, nullptr);
    return context;
}

// The shutdown and the local runtime's start are the application's own; the
// windows, commands, tray and updater reach them through these ports.
class DesktopPorts final : public ShellPorts {
public:
    explicit DesktopPorts(std::shared_ptr<DesktopShutdown> shutdown) : shutdown_(std::move(shutdown)) {}

    bool is_shutting_down() const override { return shutdown_->is_shutting_down(); }
    bool begin_restart_shutdown(const AppHandle& app) override { return shutdown_->begin_restart_shutdown(app); }
    platform::Status restart(const AppHandle& app) override { return shutdown_->restart(app); }
    void exit_after_failed_restart(const AppHandle& app) override { shutdown_->exit_after_failed_restart(app); }
    platform::Status start_local_runtime(const AppHandle& app) override { return start_shell_local_runtime(app); }
    platform::Status start_or_join_local_runtime(const AppHandle& app) override {
        return lumovane::start_or_join_local_runtime(app);
    }

private:
    std::shared_ptr<DesktopShutdown> shutdown_;
};

platform::shell::AppConfig shell_config() {
    platform::shell::AppConfig config;
    config.ipc_object_name = "__lumovaneIpc";
    config.public_api_name = "lumovaneDesktop";
    config.public_api_enabled = false;
    auto icon = default_window_icon_rgba();
    config.default_window_icon =
        platform::shell::Icon{32, 32, std::vector<std::uint8_t>(icon.begin(), icon.end())};
#ifdef LUMOVANE_TEST_HOOKS
    config.console_messages_to_stdout = app_test_hooks().console_messages_to_stdout;
#endif
    // The engine's data lives beside the data directory, not in it: the
    // engine writes from processes of its own, which no write hold of the
    // shell covers, so inside it could make the directory again while a
    // data reset has it moved aside. Earlier versions kept it inside.
    if (auto data = platform::dirs::app_data_dir(kAppIdentifier); data.ok()) {
        config.web_data_dir = (data->parent_path() / (data->filename().string() + ".webview")).string();
        config.former_web_data_dir = (*data / "webview").string();
    }
    // Left to the engine, a C locale would reach pages as the language "C",
    // which their Intl refuses.
    config.preferred_languages = current_web_view_languages();
    config.compositing_override_variable = std::string(kWebviewCompositingVariable);
    // A restart (an installed update, a data reset) starts the program as
    // users do, so it becomes the shell of the tree now at the install path.
    config.restart_program_name = std::string(kLauncherExecutableName);
    return config;
}

}  // namespace
}  // namespace lumovane

int main(int argc, char** argv) {
    using namespace lumovane;
    // The launcher answers these before it execs this program; started
    // directly, the shell answers them the same way.
    if (const int answered = answer_command_line(std::vector<std::string>(argv, argv + argc)); answered >= 0)
        return answered;
    // Started by the launcher, this process's start and its first record
    // are the launcher's.
    if (!enter_startup_trace())
        exit_unrecoverable(std::string("failed to remove ") + kStartupTraceHandOffVariable +
                           " from the environment: " + platform::os_error_text(errno));
    remove_key_carrying_variables();
    ignore_sigpipe_in_shell();

    // Services in their start order: a second launch hands over to the
    // running instance before logging or any window starts.
    auto shutdown = std::make_shared<DesktopShutdown>();
    ShellAppBuilder builder(shell_config(), std::make_shared<DesktopPorts>(shutdown));
    builder.add_service(std::make_unique<DeepLinkService>());
    builder.add_service(std::make_unique<SingleInstanceService>());
    builder.add_service(std::make_unique<WindowStateService>());
    builder.add_service(std::make_unique<AutostartService>());
    builder.add_service(build_global_shortcut_plugin());
    builder.add_service(std::make_unique<LoggingService>());
    add_builtin_commands(builder);
    builder.set_command_handler(desktop_invoke_handler);
    builder.manage<DesktopShutdown>(shutdown);
    builder.manage<DesktopAuthState>();
    builder.manage<DesktopGlobalShortcutState>();
    builder.manage<DesktopUpdateRuntimeState>();
    builder.manage<platform::services::NotificationClient>(make_desktop_notification_client());
    builder.register_scheme("lumovane-recovery", recovery_scheme_handler);
    builder.register_scheme("lumovane-startup-error", startup_error_scheme_handler);
    builder.register_scheme("lumovane-startup", startup_scheme_handler);
    builder.register_scheme("lumovane-update", update_scheme_handler);
    builder.register_async_scheme("lumovane-tray", tray_scheme_handler);
    builder.set_setup(desktop_setup_hook);
    builder.add_window_event_listener(on_desktop_window_event);
    const std::shared_ptr<AppContext> context = build_context_on_thread();
    builder.manage<AppContext>(context);
    builder.set_access_policy([policy = context->access_policy](std::string_view command, std::string_view label,
                                                                std::string_view url) {
        return policy->check(command, label, url);
    });
    auto app = builder.build(argc, argv);
    if (!app.ok()) exit_unrecoverable("error while building the Lumovane desktop application: " + app.error());
    if (auto* shortcuts = app.value()->handle().service<GlobalShortcutService>()) {
        shortcuts->set_handler([handle = app.value()->handle()](uint32_t id, bool pressed) {
            toggle_main_window_from_shortcut(handle, id, pressed);
        });
    }
    // A polite termination request (logout, `kill`) ends through the exit
    // sequence, so the local runtime is stopped as on Quit.
    static std::optional<platform::shell::AppHandle> signal_target;
    signal_target = app.value()->handle();
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(signal_number, [](gpointer) -> gboolean {
            signal_target->exit(0);
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
    int code = app.value()->run(on_run_event_shutdown);
    return code;
}
