#pragma once
// Internal: the state behind App, AppHandle and Window. Not for use outside
// platform/shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/shell/app.h"
#include "platform/shell/bridge.h"
#include "platform/shell/downloads.h"
#include "platform/shell/navigation_rules.h"
#include "platform/shell/script_dialog.h"

namespace platform::shell {

struct Window::Record {
    std::string label;
    std::weak_ptr<AppCore> core;
    // Main thread only. Null once the window is destroyed.
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    GRef<WebKitUserContentManager> content_manager;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    PageLoadHandler on_page_load;
    NavigationHandler on_navigation;
    LoadRefusalHandler on_load_refused;
    NewWindowHandler on_new_window;
    std::optional<DownloadOptions> downloads;
    // Where the window is as the toolkit last told, and where a hidden
    // window shows again (window.cpp). Main thread only.
    struct Placement {
        std::optional<PhysicalPosition> last_position;
        std::optional<PhysicalSize> last_size;
        int last_scale = 0;
        // Its place and size when it was hidden, unless it has been moved or
        // resized since.
        std::optional<PhysicalPosition> reshow_position;
        std::optional<PhysicalSize> reshow_size;
        // The place a re-shown window asked for, until it is mapped.
        std::optional<PhysicalPosition> mapping_at;
    } placement;
    // What the window's other parts keep, each beside its functions.
    WindowBridge bridge;
    WindowNavigation navigation;
    PageDialogs page_dialogs;
};

struct SchemeEntry {
    std::weak_ptr<AppCore> core;
    std::string scheme;
    AsyncSchemeHandler handler;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppConfig config;
    std::vector<std::unique_ptr<Service>> services;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler command_handler;
    AccessPolicy access_policy;
    std::map<std::string, BuiltinCommand, std::less<>> builtin_commands;
    std::vector<std::pair<std::string, AsyncSchemeHandler>> schemes;
    SetupStep setup;
    std::vector<WindowEventListener> window_listeners;
    RunEventHandler run_handler;
    std::vector<std::string> args;
    std::string exe_path;  // resolved at build, exec'd by restart
    bool built = false;

    // Main thread only.
    GRef<WebKitWebContext> web_context;
    std::string web_data_in_use;  // the engine's data directory; empty: it keeps none
    std::string web_data_unwritable;  // set at build: see AppHandle::unwritable_web_data_dir
    std::vector<std::unique_ptr<SchemeEntry>> scheme_entries;
    bool exiting = false;
    int exit_code = 0;
    bool loop_running = false;
    std::optional<CompositingChoice> compositing;  // see webview_compositing()

    // What the application's other parts keep, each beside its functions.
    AppBridge bridge;
    AppDownloads downloads;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<Window::Record>, std::less<>> windows;

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Main thread (each checks it: PLATFORM_EXPECT_MAIN_THREAD). Delivers
    // ExitRequested and, unless prevented, ends the loop.
    void request_exit(std::optional<int> code);
    void finish_exit(int code);
    void deliver_run_event(RunEvent& event);
    void deliver_window_event(const Window& window, WindowEvent& event);
};

// Main thread (each checks it: PLATFORM_EXPECT_MAIN_THREAD).
Result<Window> create_window_on_main(const std::shared_ptr<AppCore>& core, WindowOptions options);
const CompositingChoice& webview_compositing_on_main(AppCore& core);
// The error of a call on a window that is gone.
std::string not_available_text(const std::string& label);

}  // namespace platform::shell
