#pragma once
// Webview windows: one GTK window holding one WebKit webview, named by a
// unique label.
//
// Window handles are cheap to copy and may be used from any thread. Every
// operation runs on the main thread: called there it runs directly, called
// elsewhere it is posted and the caller waits for its result (so never call
// one from another thread while holding a lock the main thread may need).
// Operations on a window that was destroyed fail with
// "window <label> is not available".

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/shell/geometry.h"
#include "platform/url/url.h"

namespace platform::shell {

class AppHandle;
class Window;

enum class PageLoadEvent { Started, Finished };

// Called on the main thread for each page load of the window's webview.
using PageLoadHandler = std::function<void(const Window& window, PageLoadEvent event, const std::string& url)>;

// Which frame a navigation is for, as far as the engine says.
enum class NavigationFrame { Main, Unknown };

struct NavigationRequest {
    // Where the navigation goes, parsed once from the engine's address;
    // empty when that is no URL.
    std::optional<url::Url> url{};
    // WebKitGTK 4.1 asks for subframe loads (an <iframe src>) too, through
    // the same decision as the top frame's, and neither its navigation
    // action (no frame, an empty frame name, the same headers) nor any
    // signal before it says which frame it is: such requests arrive as
    // Unknown, and a handler must expect subframe URLs among them. Main is
    // a link the user clicked in the top document, which the window's own
    // script there tells the shell of before the engine asks; a redirect of
    // the main frame's load, whose target the view's address moves to just
    // before the engine asks (for the main frame only); or the second
    // question of an AskIfMain answer (see below).
    NavigationFrame frame = NavigationFrame::Unknown;
    bool user_gesture = false;
    // A link was followed (clicked, or activated by a script's click()).
    bool link_activated = false;
    // The document the main frame shows when the navigation is asked for
    // (its last commit; empty before the first).
    std::optional<url::Url> page_url{};
    // A step back or forward in the page's history (Back, history.back()).
    bool history_step = false;
    // The server sent the load on to this address.
    bool redirect = false;
};

// Download: the target is not shown but saved as the window's downloads
// are (refused like Deny when the window saves none).
// AskIfMain: for an address outside the window's document sources. The
// navigation goes on to the engine, which blocks it in whatever frame
// before any request is made; when it was the main frame's, the engine says
// so as it blocks it, the page stays as it was, and the handler is asked
// again with the frame Main (its answer then only matters for what the
// handler itself does). Like Deny in a window without document sources, or
// whose sources could not be put in force. The engine has already asked the
// page whether it may be left by then, and cut its loads in flight.
enum class NavigationDecision { Allow, Deny, Download, AskIfMain };

// How a webview draws. Off keeps the page out of accelerated compositing,
// which under software GL costs tens of megabytes and a busy compositor
// for a small, still page. Auto is the application's choice for the
// display (AppHandle::webview_compositing()).
enum class Compositing { Auto, Accelerated, Off };

// Decides each navigation before it starts, on the main thread. Without a
// handler every navigation is allowed. A handler that puts other document
// sources in force (Window::set_document_sources) judges by them: its
// answer, like that of every decision made while a rule is being put in
// force, takes effect once they are.
using NavigationHandler = std::function<NavigationDecision(const Window& window, const NavigationRequest& request)>;

struct NewWindowRequest {
    // Empty for window.open() without a URL, or an address that is no URL.
    std::optional<url::Url> url{};
    bool user_gesture = false;
};

// Sees each request of a page to open a new window (a link with a target,
// window.open()). The shell never opens one: the request is always refused
// after the handler ran.
using NewWindowHandler = std::function<void(const Window& window, const NewWindowRequest& request)>;

// How a download of the window ended: saved at `saved`, or not, for `error`.
struct DownloadOutcome {
    std::string url{};
    std::optional<std::filesystem::path> saved{};
    std::string error{};
    // The safe name it was saved, or was to be saved, under; empty when it
    // ended before it had one.
    std::string name{};
    // It still ran when the application ended it (AppHandle::end_downloads).
    bool ended_by_exit = false;
};

// Called on the main thread when the engine refused to load `url` in the
// main frame, for `reason`, without a request of it: a port it refuses
// (where it shows a blank page and says nothing), an address it cannot
// show. Not for a load that failed on the network, nor one blocked as
// AskIfMain says.
using LoadRefusalHandler = std::function<void(const Window& window, const std::string& url, const std::string& reason)>;

// Called on the main thread once for each download of the window.
using DownloadObserver = std::function<void(const DownloadOutcome& outcome)>;

// A window's downloads are saved into `folder` under the name the server or
// page suggests, made safe, or its first free number ("name (1).ext"); no
// file already there is ever replaced or removed, and a download that fails
// or is cancelled removes only what it wrote itself. What a download of an
// ended process left in the folder goes at the next start: its first window
// with this folder removes it, off the main thread.
struct DownloadOptions {
    // Empty: the user's download folder (XDG_DOWNLOAD_DIR), else the home folder.
    std::filesystem::path folder{};
    // The name when nothing of the suggested one can be used.
    std::string fallback_name = "download";
    DownloadObserver on_outcome{};
};

// The user's download folder (XDG_DOWNLOAD_DIR), else the home folder.
std::filesystem::path user_download_folder();

// A page's alert(), confirm(), prompt() and its question before it is left,
// as dialogs of the window's own: modal to it, titled `title` (never with the
// page's address), the page's text shown as plain text (a bounded amount of
// it, page_dialog_rules.h, scrolled within a dialog that fits the screen),
// OK the answer Enter gives. They hold no other window: the window's close,
// other windows and the application go on while one is up. Hidden and shown
// with the window. Without a title the engine shows its own.
struct ScriptDialogOptions {
    std::string title{};
    // Whether a confirm() of the page at this address guards what cannot be
    // undone: there Cancel is the answer Enter gives.
    std::function<bool(const std::string& page_url)> confirm_defaults_to_cancel{};
    // The text of a check box offered from the third dialog in a row of one
    // document on (PageDialogRun): ticked, that document's further alert(),
    // confirm() and prompt() are answered at once as refused, unshown. Asked
    // at each offer; without it, or empty, none is offered.
    std::function<std::string()> stop_dialogs_label{};
};

struct WindowOptions {
    std::string label{};  // unique among live windows
    std::string url{};    // absolute URL loaded at creation
    std::string title{};
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size{};
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool visible = true;   // false: created hidden (its page laid out at inner_size), shown later by show()
    bool centered = false; // centred on its monitor when first shown
    // Runs in the top frame of every page, at document start, before the
    // page's own scripts.
    std::string initialization_script{};
    // The label of a live window whose webview this one joins: both share
    // one web process. Empty, or no such window: a webview of its own.
    std::string related_to{};
    // Off gives the webview settings of its own (a related view: a copy of
    // the other's, with compositing off), in force from its first load.
    Compositing compositing = Compositing::Auto;
    // Without an icon the application's default window icon is used.
    std::optional<Icon> icon{};
    ScriptDialogOptions script_dialogs{};
    // false: a page left is not kept alive for a later Back or Forward,
    // which loads it afresh; a kept page's connections are closed while it
    // is away and stay dead once it is shown again.
    bool back_forward_cache = true;
    // Where the window's documents may come from, in its main frame and in
    // every frame inside it: addresses that start with one of these texts
    // ("http://127.0.0.1:8080/", "my-scheme://localhost/"). The engine
    // blocks any other document before a request of it is made, redirects
    // included. about:blank and srcdoc frames, which make no request, are
    // their parent's. Unset: documents from anywhere.
    std::optional<std::vector<std::string>> document_sources{};
    PageLoadHandler on_page_load{};
    LoadRefusalHandler on_load_refused{};
    NavigationHandler on_navigation{};
    NewWindowHandler on_new_window{};
    // Without them every download the window's pages start is refused.
    std::optional<DownloadOptions> downloads{};
};

class Window {
public:
    struct Record;
    Window(std::shared_ptr<Record> record);

    const std::string& label() const;
    AppHandle app() const;

    // A window shown again after hide() comes back where and as large as it
    // was, unless moved or resized meanwhile; only creation places it anew.
    Status show() const;
    // Shows the window without taking the input focus from the window that
    // holds it (the window manager is asked not to focus it on mapping).
    Status show_without_focus() const;
    Status hide() const;
    Status unminimize() const;
    // Raises the window and gives it the input focus.
    Status focus() const;
    // Asks the window to close, as the user's close button does: listeners
    // see CloseRequested and may prevent it.
    Status close() const;
    // Starts moving the window with the pointer, as a press on its title bar
    // does (for pages that draw their own title bar).
    Status start_dragging() const;
    // Destroys the window at once, without CloseRequested.
    Status destroy() const;
    // Answers the page's open dialogs as refused (a confirm() false, a
    // prompt() null), and every later one at once, unshown: for a window
    // that is going.
    Status refuse_page_dialogs() const;
    // Whether a page dialog of the window waits for its answer (its web
    // process, and every page in it, waits with it).
    Result<bool> has_page_dialogs() const;

    Status set_title(const std::string& title) const;
    // Sets the inner size; for a window that is not resizable this also
    // fixes the new size. A hidden window's page is laid out at the new size
    // at once, and the window is mapped at it when next shown.
    Status set_size(LogicalSize size) const;
    // Moves the window's outer top-left corner.
    Status set_position(PhysicalPosition position) const;
    Status set_icon(const Icon& icon) const;

    Result<bool> is_visible() const;
    // Whether the window holds the keyboard focus. On X11 the server's input
    // focus is asked, which a key grab (a global shortcut being pressed)
    // leaves in place although the toolkit reports a focus loss for it.
    Result<bool> has_focus() const;
    Result<PhysicalSize> inner_size() const;
    Result<PhysicalSize> outer_size() const;
    Result<PhysicalPosition> inner_position() const;
    Result<PhysicalPosition> outer_position() const;
    Result<double> scale_factor() const;

    // Starts evaluating `script` in the top frame of the current page.
    // `on_result`, when given, gets the value as JSON text or the script's
    // error, on the main thread.
    Status evaluate_script(const std::string& script,
                           std::function<void(Result<std::string>)> on_result = {}) const;
    // Replaces the window's document sources (WindowOptions). The rule is
    // put in force before any load the shell starts after this call and
    // before any navigation decision made meanwhile takes effect: they wait
    // for it. The same sources as in force change nothing.
    Status set_document_sources(std::vector<std::string> sources) const;
    Status navigate(const std::string& url) const;
    // Loads `url` in place of the page shown: its history entry is replaced,
    // so Back never returns to it. With no page shown yet, as navigate().
    Status replace(const std::string& url) const;
    Result<std::string> url() const;

    const std::shared_ptr<Record>& record() const { return record_; }

private:
    std::shared_ptr<Record> record_{};
};

// Decodes PNG bytes into an icon (through gdk-pixbuf).
Result<Icon> decode_png_icon(const void* data, std::size_t size);

}  // namespace platform::shell
