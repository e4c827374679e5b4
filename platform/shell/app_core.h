#pragma once
// Internal: the state behind App, AppHandle and Window. Not for use outside
// platform/shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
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
#include "platform/shell/log.h"
#include "platform/shell/page_dialog_rules.h"
#include "platform/shell/webkit_ptr.h"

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
    NewWindowHandler on_new_window;
    std::optional<DownloadOptions> downloads;
    std::optional<PhysicalPosition> last_position;
    std::optional<PhysicalSize> last_size;
    int last_scale = 0;
    // Where a hidden window shows again: its place and size when it was
    // hidden, unless it has been moved or resized since.
    std::optional<PhysicalPosition> reshow_position;
    std::optional<PhysicalSize> reshow_size;
    // The place a re-shown window asked for, until it is mapped.
    std::optional<PhysicalPosition> mapping_at;
    ScriptDialogOptions script_dialogs;
    // The key the next document gets, and the script that hands it to that
    // document alone (see renew_bridge_key); the key of the document shown,
    // valid until another document replaces it.
    std::string bridge_key;
    std::string shown_bridge_key;
    std::deque<std::string> withdrawn_bridge_keys;  // the latest few
    UserScriptPtr bridge_script;
    // Re-added after the bridge's own whenever that is renewed, so the two
    // keep their order.
    UserScriptPtr initialization_script;
    // A load the shell started that has not begun yet: it never asks the page
    // whether it may be left.
    bool shell_load_pending = false;
    LoadRefusalHandler on_load_refused;
    // The document sources (document_rules.cpp): the rule in force, and
    // whether one is being put in force, with the loads that wait for it.
    std::optional<std::vector<std::string>> document_sources;
    std::unique_ptr<WebKitUserContentFilter, GReleaser<webkit_user_content_filter_unref>> document_rule;
    std::uint64_t document_rule_round = 0;
    bool document_rule_pending = false;
    std::vector<std::function<void()>> loads_after_rule;
    // The top document's latest trusted link click, until the next decision.
    std::string top_link_click;
    // The main frame's load, from its start until it commits or fails, and
    // the outside address a redirect of it was sent on to: the engine names
    // the address it left, not that one, when it blocks the redirect.
    bool main_load_in_flight = false;
    std::string main_redirect_target;
    std::string main_load_url;  // the address the main frame's load started at
    // The page's dialogs (script_dialog.cpp), main thread only.
    struct PageDialogs {
        std::vector<GtkWidget*> open;  // shown, or waiting for the window to be shown
        PageDialogRun run;             // the document's dialogs in a row
        bool stopped = false;          // the user stopped the document's further dialogs
        bool refused = false;          // every further one is refused: the window is going
        bool view_had_focus = false;   // the page's view held the window's focus before them
    } page_dialogs;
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
    std::vector<std::unique_ptr<SchemeEntry>> scheme_entries;
    bool exiting = false;
    int exit_code = 0;
    bool loop_running = false;
    std::optional<CompositingChoice> compositing;  // see webview_compositing()

    // The bridge's fixed pieces, computed at build: its script is the head,
    // a document's key and the tail.
    std::string bridge_handler;
    std::string bridge_script_head;
    std::string bridge_script_tail;

    // Main thread only: the downloads under way, and the folders whose
    // abandoned downloads were removed.
    std::vector<GRef<WebKitDownload>> running_downloads;
    std::vector<std::string> swept_download_folders;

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

// Main-thread helpers shared by the implementation files; those that run
// after the build check it at their entry (PLATFORM_EXPECT_MAIN_THREAD).
Result<Window> create_window_on_main(const std::shared_ptr<AppCore>& core, WindowOptions options);
const CompositingChoice& webview_compositing_on_main(AppCore& core);
void install_bridge(AppCore& core, const std::shared_ptr<Window::Record>& record);
// Hands a new key to the next document the window loads; the document shown
// keeps its own until another replaces it (bridge_document_committed), so a
// load that ends in no new page leaves it as it was. Called before every
// load the shell starts.
void renew_bridge_key(Window::Record& record);
// The main frame committed a document: the one it replaced loses its key.
void bridge_document_committed(Window::Record& record);
// The top document's link clicks, told to the window before the engine asks
// whether their navigation may go (NavigationRequest::frame).
void install_link_click_watch(AppCore& core, const std::shared_ptr<Window::Record>& record);
// Puts the window's document sources in force (WindowOptions), off the main
// loop's step; the loads after_document_rule() holds wait until then.
void set_document_rule(const std::shared_ptr<Window::Record>& record, std::vector<std::string> sources);
// Runs `load` now, or once the rule being put in force is.
void after_document_rule(Window::Record& record, std::function<void()> load);
// Whether the engine blocks what the rule does not name (AskIfMain).
bool document_rule_in_force(const Window::Record& record);
// Shows the page's dialog as the window's own (ScriptDialogOptions) and
// answers it when the user does; false when the window leaves it to the engine.
bool show_script_dialog(const std::shared_ptr<Window::Record>& record, WebKitScriptDialog* request);
// Keeps the window's page dialogs with it: hidden and shown with the window,
// and a new document's dialogs counted afresh.
void watch_page_dialogs(const std::shared_ptr<Window::Record>& record);
// Answers the open page dialogs as refused, and every later one at once.
void refuse_page_dialogs(Window::Record& record);
void prepare_bridge(AppCore& core);
void add_window_commands(AppCore& core);
void add_window_query_commands(AppCore& core);
void register_schemes(AppCore& core);
// Every download of the web context is saved as its window's options say.
void connect_downloads(AppCore& core);
// Once per folder and process, off the main thread: what downloads of ended
// processes left in the window's download folder.
void remove_abandoned_downloads(AppCore& core, const DownloadOptions& options);
// Main thread: AppHandle::end_downloads.
void end_running_downloads(AppCore& core);
// The asynchronous form of a handler that answers before it returns.
AsyncSchemeHandler answer_at_once(SchemeHandler handler);
void install_log_writer();
void log_shell(LogLevel level, const std::string& message);
std::string not_available_text(const std::string& label);

}  // namespace platform::shell
