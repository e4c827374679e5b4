/*
 * Builds the shell's windows, each a GTK toplevel around one WebKit view, and carries out the
 * calls made on them. A Window is a thin handle on a shared Record, which holds the raw GTK
 * pointers, the handlers and the placement to restore. Calls hop to the main thread through
 * with_window, which fails once the window is destroyed. In the other direction GTK signals find
 * their Record, compare or update it and pass a WindowEvent to the core. Creation has a fixed
 * order: record, scripts, view, toplevel, signals, registration, then the first load and showing.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/async/catching.h"
#include "platform/async/main_thread.h"
#include "platform/shell/app_core.h"
#include "platform/shell/bridge.h"
#include "platform/shell/downloads.h"
#include "platform/shell/icon_pixbuf.h"
#include "platform/shell/input_focus.h"
#include "platform/shell/navigation.h"
#include "platform/shell/navigation_rules.h"
#include "platform/shell/script_dialog.h"
#include "platform/shell/shell_log.h"
#include "platform/shell/webkit_ptr.h"
#include "platform/shell/window_signals.h"

namespace platform::shell {

// Shared by with_window and create_window_on_main, so a closed window and one destroyed during its
// creation are reported in the same words.
std::string not_available_text(const std::string& label) { return "window " + label + " is not available"; }

// Feeds the whole buffer to a loader that accepts PNG alone, converts the picture to four channels
// and copies it into an Icon with no padding between rows.
Result<Icon> decode_png_icon(const void* data, std::size_t size) {
    GRef<GdkPixbufLoader> loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return make_error("PNG decoder is not available");
    GErrorPtr error;
    if (!gdk_pixbuf_loader_write(loader.get(), static_cast<const guchar*>(data), size, GErrorOut(error))) {
        // The write's error is the one reported, so whatever the close says is ignored.
        gdk_pixbuf_loader_close(loader.get(), nullptr);
        return make_error("invalid PNG image: " + error_text(error));
    }
    // Closing tells the decoder that no more bytes follow, so a truncated image can fail here
    // although the write succeeded.
    if (!gdk_pixbuf_loader_close(loader.get(), GErrorOut(error))) return make_error("invalid PNG image: " + error_text(error));
    // Borrowed from the loader, which must stay alive until the conversion below has made its own
    // copy.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return make_error("invalid PNG image");
    // Gives a new pixbuf with an alpha channel even if the source had none, which is what the 4
    // bytes per pixel below rely on. FALSE means that no colour is turned transparent.
    GRef<GdkPixbuf> rgba = GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    if (!rgba) return make_error("cannot convert the PNG image to RGBA");
    Icon icon;
    icon.width = gdk_pixbuf_get_width(rgba.get());
    icon.height = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
    // The cast comes first so that the product is computed in size_t and not in int.
    icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
    // Rows may be padded, so they are copied one at a time. With a width of 3 and a stride of 16,
    // row 2 is read at offset 32 and written at offset 24, 12 bytes long.
    for (int y = 0; y < icon.height; ++y)
        std::copy_n(pixels + static_cast<std::ptrdiff_t>(y) * stride, icon.width * 4,
                    icon.rgba.data() + static_cast<std::ptrdiff_t>(y) * icon.width * 4);
    return icon;
}

namespace {

// Runs `fn(record)` on the main thread while the window lives.
template <typename F>
auto with_window(const RecordPtr& record, F fn) {
    // The task holds the record by shared pointer, so it outlives the hop even if the calling
    // handle is gone. The window is checked inside the task, on the thread that destroys windows,
    // so it cannot vanish between the check and `fn`.
    return async::MainThread::invoke([record, fn = std::move(fn)]() mutable {
        using R = std::invoke_result_t<F&, Window::Record&>;
        // R is whatever `fn` returns, a Status or a Result, so one error text serves both kinds of
        // call.
        if (!record->window) return R(make_error(not_available_text(record->label)));
        return fn(*record);
    });
}

// Runs `step(record)` on the main thread while the window lives, for a step
// that cannot fail once the window is there.
template <typename F>
Status on_window(const RecordPtr& record, F step) {
    // The step's own return value is dropped: ok means that the window was there and the step ran,
    // not that the window manager did what was asked.
    return with_window(record, [step = std::move(step)](Window::Record& r) mutable -> Status {
        step(r);
        return ok_status();
    });
}

// Device pixels per GTK pixel. Never below 1, because callers divide by it. Needs a live window.
int scale_of(const Window::Record& record) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(record.window))); }

// The corner of the window's frame in physical pixels. A mapped window is asked through GDK, which
// counts the window manager's decorations; at scale 2 a frame at 100, 50 gives 200, 100.
PhysicalPosition outer_position_of(const Window::Record& record) {
    const int scale = scale_of(record);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(record.window));
    if (gdk && gtk_widget_get_mapped(GTK_WIDGET(record.window))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return {frame.x * scale, frame.y * scale};
    }
    // A hidden window is where it will be shown again: its last place, or
    // the one a move asked for since.
    if (record.placement.reshow_position) return *record.placement.reshow_position;
    // Reached by a window with no remembered place, such as a hidden one that set_position() has
    // moved: that call clears reshow_position, and GTK knows the new place.
    int x = 0, y = 0;
    gtk_window_get_position(record.window, &x, &y);
    return {x * scale, y * scale};
}

PhysicalSize inner_size_of(const Window::Record& record) {
    const int scale = scale_of(record);
    int w = 0, h = 0;
    gtk_window_get_size(record.window, &w, &h);
    return {w * scale, h * scale};
}

// The core's map holds the records, so a record points back weakly; a strong pointer would make a
// cycle. Null once the core is gone, which callers must check.
std::shared_ptr<AppCore> core_of(const Window::Record& record) { return record.core.lock(); }

// The event goes by reference because listeners may answer in it: on_delete reads
// close_prevented() afterwards.
void emit(const RecordPtr& record, WindowEvent& event) {
    auto core = core_of(*record);
    if (!core) return;
    core->deliver_window_event(Window(record), event);
}

// TRUE stops GTK from going on to destroy the window; FALSE lets it, which leads to on_destroy.
// With the core gone nobody can object, so the window closes.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto record = record_from(data);
    if (!record) return FALSE;
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    emit(record, event);
    return event.close_prevented() ? TRUE : FALSE;
}

// The end of a window's life, however it came about. Handles may keep the record longer; its null
// window pointer is what makes their calls fail.
void on_destroy(GtkWidget*, gpointer data) {
    auto record = record_from(data);
    if (!record || !record->window) return;
    // Cleared before any listener runs, so calls made from one already find the window
    // unavailable, and a repeated destroy signal stops at the check above.
    record->window = nullptr;
    record->webview = nullptr;
    auto core = core_of(*record);
    bool last = false;
    if (core) {
        std::lock_guard lock(core->windows_mutex);
        auto it = core->windows.find(record->label);
        // Compared by record and not by label alone, so an entry that belongs to another window
        // stays.
        if (it != core->windows.end() && it->second == record) core->windows.erase(it);
        last = core->windows.empty();
    }
    // Sent after the entry is erased and the lock released: a listener that lists the windows no
    // longer sees this one, and may take the mutex itself.
    WindowEvent event;
    event.kind = WindowEventKind::Destroyed;
    emit(record, event);
    if (core && last && !core->exiting) {
        // The exit is decided in a later task, so a listener that opens a new window in answer to
        // the last one closing keeps the application running. The weak pointer keeps the pending
        // task from prolonging the core's life.
        std::weak_ptr<AppCore> weak = core;
        async::MainThread::post([weak] {
            auto alive = weak.lock();
            if (!alive || alive->exiting) return;
            std::unique_lock lock(alive->windows_mutex);
            if (!alive->windows.empty()) return;  // a new window came meanwhile
            // Released first, so that nothing request_exit leads to runs with the mutex held.
            lock.unlock();
            alive->request_exit(std::nullopt);
        });
    }
}

// A Focused or Shown event.
void emit_flag(gpointer data, WindowEventKind kind, bool on) {
    if (auto record = record_from(data)) {
        WindowEvent event;
        event.kind = kind;
        (kind == WindowEventKind::Focused ? event.focused : event.shown) = on;
        emit(record, event);
    }
}

// FALSE here and in on_focus_out lets GTK's own handlers run too, which keep its focus state.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    emit_flag(data, WindowEventKind::Focused, true);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    emit_flag(data, WindowEventKind::Focused, false);
    return FALSE;
}

void on_map(GtkWidget*, gpointer data) { emit_flag(data, WindowEventKind::Shown, true); }

void on_unmap(GtkWidget*, gpointer data) { emit_flag(data, WindowEventKind::Shown, false); }

// Turns one configure signal into a Resized event, a Moved event, both or neither, by comparing
// with the last values seen. At scale 2 a configure of 800 × 600 is reported as 1600 × 1200.
gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    auto record = record_from(data);
    if (!record || !record->window) return FALSE;
    const int scale = scale_of(*record);
    PhysicalSize size{configure->width * scale, configure->height * scale};
    // Taken from the frame and not from configure->x and y, so Moved gives the same corner as
    // outer_position().
    PhysicalPosition position = outer_position_of(*record);
    if (record->placement.last_size != size) {
        // Stored before the event goes out, so a configure caused by a listener is compared with
        // the new size. hide() also reads it as the size to come back to.
        record->placement.last_size = size;
        WindowEvent event;
        event.kind = WindowEventKind::Resized;
        event.size = size;
        emit(record, event);
    }
    // Checked again because a listener of Resized may have destroyed the window.
    if (record->window && record->placement.last_position != position) {
        record->placement.last_position = position;
        WindowEvent event;
        event.kind = WindowEventKind::Moved;
        event.position = position;
        emit(record, event);
    }
    return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto record = record_from(data);
    if (!record || !record->window) return;
    const int scale = scale_of(*record);
    // last_scale is first set in create_window_on_main, so a notification that brings the same
    // scale makes no event.
    if (scale == record->placement.last_scale) return;
    record->placement.last_scale = scale;
    WindowEvent event;
    event.kind = WindowEventKind::ScaleFactorChanged;
    event.scale_factor = scale;
    emit(record, event);
}

// Connected to "realize" because the GdkWindow that carries these functions does not exist
// earlier.
void on_realize(GtkWidget* widget, gpointer data) {
    auto record = record_from(data);
    if (!record) return;
    if (record->minimizable && record->maximizable) return;
    int functions = GDK_FUNC_ALL;
    // With GDK_FUNC_ALL set, the listed functions are the ones removed.
    if (!record->minimizable) functions |= GDK_FUNC_MINIMIZE;
    // A window that may be maximised but not minimised ends with GDK_FUNC_ALL | GDK_FUNC_MINIMIZE,
    // which means everything except minimising.
    if (!record->maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) gdk_window_set_functions(gdk, GdkWMFunction(functions));
}

// A copy of every setting a view has: a related view shares the other's
// settings object, and a fresh one would lose what was set on it.
GRef<WebKitSettings> own_settings(WebKitSettings* from) {
    // Starts from default settings and carries the values over property by property, so a setting
    // this code does not know by name is copied as well.
    auto copy = GRef<WebKitSettings>::adopt(webkit_settings_new());
    guint count = 0;
    // The array is ours; the specs in it belong to the class.
    const std::unique_ptr<GParamSpec*, GReleaser<g_free>> specs(
        g_object_class_list_properties(G_OBJECT_GET_CLASS(from), &count));
    for (guint i = 0; i < count; ++i) {
        const GParamSpec* spec = specs.get()[i];
        constexpr auto kSkipped = G_PARAM_CONSTRUCT_ONLY | G_PARAM_DEPRECATED;
        // G_PARAM_READWRITE is two bits, so both are compared: a plain bit test would let a
        // read-only property through. Construct-only properties cannot be set on an object that
        // already exists.
        if ((spec->flags & G_PARAM_READWRITE) != G_PARAM_READWRITE || (spec->flags & kSkipped)) continue;
        GValueHolder value(spec->value_type);
        g_object_get_property(G_OBJECT(from), spec->name, value.get());
        g_object_set_property(G_OBJECT(copy.get()), spec->name, value.get());
    }
    return copy;
}

// TRUE tells WebKit that the dialog is dealt with; FALSE leaves it to WebKit's own.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    auto record = record_from(data);
    if (!record) return FALSE;
    // A load the shell starts leaves the page whatever the page would say.
    if (record->navigation.shell_load_pending &&
        webkit_script_dialog_get_dialog_type(request) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(request, TRUE);
        return TRUE;
    }
    return show_script_dialog(record, request);
}

// Before a hidden window is shown again: the toolkit would centre a centred
// window anew on every map, so its last place and size are asked for.
void restore_before_show(Window::Record& r) {
    // A visible window is left alone, so calling show() twice does not move it.
    if (gtk_widget_get_visible(GTK_WIDGET(r.window))) return;
    const int scale = scale_of(r);
    // Taken and cleared in one step, so a remembered place serves one showing. A place of 200, 100
    // at scale 2 becomes a GTK move to 100, 50.
    if (auto position = std::exchange(r.placement.reshow_position, std::nullopt)) {
        // Without this a centred window would keep its centring policy, and the move below would
        // lose to it.
        gtk_window_set_position(r.window, GTK_WIN_POS_NONE);
        gtk_window_move(r.window, position->x / scale, position->y / scale);
        // Left for on_map_event, which checks where the window really landed.
        r.placement.mapping_at = position;
    }
    // A window that cannot be resized gets its size from the view's size request, so its
    // remembered size is cleared but not applied.
    if (auto size = std::exchange(r.placement.reshow_size, std::nullopt); size && r.resizable)
        gtk_window_resize(r.window, size->width / scale, size->height / scale);
}

// Some window managers (xfwm4) place every window they map, whatever place
// it asked for before: once mapped, a re-shown window that landed elsewhere
// moves back, which they honour as the move of a mapped window.
gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto record = record_from(data);
    if (!record || !record->window) return FALSE;
    // Cleared before the move, so there is one correction for each showing and no contest with a
    // window manager that insists on its own place.
    const auto place = std::exchange(record->placement.mapping_at, std::nullopt);
    // The window is mapped by now, so this compares its real frame with the wanted place, both in
    // physical pixels.
    if (!place || outer_position_of(*record) == *place) return FALSE;
    const int scale = scale_of(*record);
    gtk_window_move(record->window, place->x / scale, place->y / scale);
    return FALSE;
}

// GTK lays out a hidden window only when it maps it, so a page loaded while
// its window is hidden would measure itself in a view of no size. The view
// is given the window's size now: what the page measures then holds for
// its first frame.
void lay_out_hidden(Window::Record& r, int width, int height) {
    if (gtk_widget_get_visible(GTK_WIDGET(r.window))) return;
    GtkWidget* view = GTK_WIDGET(r.webview);
    GtkRequisition minimum, natural;
    // GTK expects a widget to be measured before it is given a size, and to get no less than its
    // minimum. Asked for 800 × 600 with a minimum width of 1000, the view gets 1000 × 600.
    gtk_widget_get_preferred_size(view, &minimum, &natural);
    GtkAllocation allocation{0, 0, std::max(width, minimum.width), std::max(height, minimum.height)};
    gtk_widget_size_allocate(view, &allocation);
}

// The window's record: its label, its handlers and what its parts keep.
RecordPtr make_record(const std::shared_ptr<AppCore>& core, WindowOptions& options) {
    // Moves the handlers, download and dialog options out of `options`, so later steps must read
    // those from the record. The label, URL, sizes and icon stay where they were for the rest of
    // the creation.
    auto record = std::make_shared<Window::Record>();
    record->label = options.label;
    record->core = core;
    record->resizable = options.resizable;
    record->minimizable = options.minimizable;
    record->maximizable = options.maximizable;
    record->on_page_load = std::move(options.on_page_load);
    record->on_navigation = std::move(options.on_navigation);
    record->on_load_refused = std::move(options.on_load_refused);
    record->on_new_window = std::move(options.on_new_window);
    record->downloads = std::move(options.downloads);
    if (record->downloads) remove_abandoned_downloads(*core, *record->downloads);
    record->page_dialogs.options = std::move(options.script_dialogs);
    return record;
}

// The scripts of the window's documents: the bridge, the watch on the top
// document's link clicks, and the window's own.
void add_user_scripts(AppCore& core, const RecordPtr& record, const std::string& initialization_script) {
    // Must run before make_web_view, which hands this manager to the view at construction.
    record->content_manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    install_bridge(core, record);
    install_link_click_watch(core, record);
    if (initialization_script.empty()) return;
    // Runs in the top document but not in its frames, and before the page's own scripts. The two
    // null lists put no limit on the URLs it applies to.
    record->bridge.initialization_script.reset(
        webkit_user_script_new(initialization_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(record->content_manager.get(), record->bridge.initialization_script.get());
}

WebKitWebView* make_web_view(AppCore& core, const Window::Record& record, const WindowOptions& options) {
    // Stays null when no relation is asked for, or when the named window does not exist; the view
    // then uses the core's web context.
    WebKitWebView* related = nullptr;
    if (!options.related_to.empty()) {
        std::lock_guard lock(core.windows_mutex);
        auto found = core.windows.find(options.related_to);
        if (found != core.windows.end() && found->second->window) related = found->second->webview;
    }
    // A related view takes its web context (and web process) from the other.
    // Settings without compositing are given at construction: set on a live
    // related view, they cost the engine the shared process.
    GRef<WebKitSettings> settings;
    // An explicit choice is taken as it is; Auto leaves the choice to webview_compositing_on_main.
    const Compositing compositing =
        options.compositing == Compositing::Auto ? webview_compositing_on_main(core).compositing : options.compositing;
    if (compositing == Compositing::Off) {
        // The policy below must not reach the related view, hence a copy of its settings and not
        // the shared object. When compositing stays on, `settings` remains null and is left out of
        // the construction.
        settings = related ? own_settings(webkit_web_view_get_settings(related))
                           : GRef<WebKitSettings>::adopt(webkit_settings_new());
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // The property list ends early, before "settings", when there are none.
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, related ? "related-view" : "web-context",
        related ? static_cast<gpointer>(related) : static_cast<gpointer>(core.web_context.get()),
        "user-content-manager", record.content_manager.get(), settings ? "settings" : nullptr, settings.get(),
        nullptr));
    // The view owns this copy of the label and frees it with g_free when it goes.
    g_object_set_data_full(G_OBJECT(webview), "platform-shell-label", g_strdup(options.label.c_str()), g_free);
    WebKitSettings* own = webkit_web_view_get_settings(webview);
    // Each of these setters runs only when its option asks for it; otherwise the view keeps what
    // its settings object already holds.
    if (core.config.developer_extras) webkit_settings_set_enable_developer_extras(own, TRUE);
    if (!options.back_forward_cache) webkit_settings_set_enable_page_cache(own, FALSE);
    if (core.config.console_messages_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(own, TRUE);
    return webview;
}

// The toplevel around the view, as the options have it; not shown yet.
GtkWindow* make_gtk_window(const AppCore& core, WebKitWebView* webview, const WindowOptions& options) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, options.title.c_str());
    // At least 1 each way, since GTK reads -1 as "no default size".
    gtk_window_set_default_size(window, std::max(1, options.inner_size.width), std::max(1, options.inner_size.height));
    // The minimum is requested on the view and not on the toplevel, so it bounds the page's area.
    if (options.resizable) {
        if (options.min_inner_size)
            gtk_widget_set_size_request(GTK_WIDGET(webview), options.min_inner_size->width, options.min_inner_size->height);
    } else {
        // A window that cannot be resized takes its size from its content.
        gtk_widget_set_size_request(GTK_WIDGET(webview), options.inner_size.width, options.inner_size.height);
    }
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    gtk_window_set_deletable(window, options.closable);
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    // The policy stays with the window after its first showing, which is why restore_before_show
    // has to reset it.
    if (options.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The window's own icon comes before the application's default. With neither, or with one that
    // makes no pixbuf, no icon is set.
    const std::optional<Icon>& icon = options.icon ? options.icon : core.config.default_window_icon;
    if (icon)
        if (auto pixbuf = pixbuf_from_icon(*icon)) gtk_window_set_icon(window, pixbuf.get());
    // The container takes over the view's floating reference: destroying the toplevel destroys the
    // view, so on_destroy clears both raw pointers together.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    // Shown inside a toplevel that is still hidden, so showing the window later brings the view
    // with it.
    gtk_widget_show(GTK_WIDGET(webview));
    return window;
}

// Needs both the window and the view in the record. It runs before the window is shown, so the
// first realize, map and configure are not missed.
void connect_window_signals(const RecordPtr& record) {
    GtkWidget* widget = GTK_WIDGET(record->window);
    connect_signal(widget, "delete-event", on_delete, record);
    connect_signal(widget, "destroy", on_destroy, record);
    connect_signal(widget, "focus-in-event", on_focus_in, record);
    connect_signal(widget, "focus-out-event", on_focus_out, record);
    connect_signal(widget, "map", on_map, record);
    connect_signal(widget, "unmap", on_unmap, record);
    connect_signal(widget, "configure-event", on_configure, record);
    connect_signal(widget, "notify::scale-factor", on_scale_changed, record);
    connect_signal(widget, "realize", on_realize, record);
    connect_signal(widget, "map-event", on_map_event, record);
    connect_navigation(record);
    connect_signal(record->webview, "script-dialog", on_script_dialog, record);
    watch_page_dialogs(record);
}

// The new window among the application's, given to every service.
Window register_window(AppCore& core, const RecordPtr& record) {
    {
        // Held for the insertion alone; the services below run without it and may use the window
        // list themselves.
        std::lock_guard lock(core.windows_mutex);
        core.windows.emplace(record->label, record);
    }
    Window handle(record);
    // The window is in the map by now, so a service can find it by its label. It may also change
    // or destroy it, which the caller checks for.
    for (auto& service : core.services) {
        run_caught("service " + std::string(service->name()) + " failed on a new window",
                   [&] { service->on_window_created(handle); });
    }
    return handle;
}

}  // namespace

// Creates the window in full or returns an error before anything is shown. The refusals come
// first, while there is nothing yet to undo.
Result<Window> create_window_on_main(const std::shared_ptr<AppCore>& core, WindowOptions options) {
    PLATFORM_EXPECT_MAIN_THREAD();
    if (core->exiting) return make_error("application is exiting");
    if (options.label.empty()) return make_error("window label must not be empty");
    {
        // A label names one window at a time: it is the key in the map, and emplace would silently
        // keep the older entry.
        std::lock_guard lock(core->windows_mutex);
        if (core->windows.count(options.label)) return make_error("a window labelled " + options.label + " already exists");
    }
    RecordPtr record = make_record(core, options);
    add_user_scripts(*core, record, options.initialization_script);
    record->webview = make_web_view(*core, *record, options);
    record->window = make_gtk_window(*core, record->webview, options);
    connect_window_signals(record);
    // Set before any scale notification is handled, so that the starting scale is not reported as
    // a change.
    record->placement.last_scale = scale_of(*record);
    Window handle = register_window(*core, record);
    // A service may have destroyed it.
    if (!record->window) return make_error(not_available_text(options.label));
    if (!options.visible) {
        // The size a service restored counts, not only the one asked for.
        int width = 0, height = 0;
        gtk_window_get_default_size(record->window, &width, &height);
        lay_out_hidden(*record, width, height);
    }
    // Comes before the first load is handed over, so that the load can wait for the rule.
    if (options.document_sources) set_document_rule(record, std::move(*options.document_sources));
    // Holds the record weakly and looks at the window again, so a load that is run later neither
    // keeps a closed window's record alive nor touches its view.
    after_document_rule(*record, [weak = std::weak_ptr<Window::Record>(record), url = options.url] {
        if (auto alive = weak.lock(); alive && alive->window) webkit_web_view_load_uri(alive->webview, url.c_str());
    });
    // A window created invisible stays hidden until show(), show_without_focus() or focus(),
    // though its page is already loading.
    if (options.visible) gtk_widget_show(GTK_WIDGET(record->window));
    return handle;
}

Window::Window(std::shared_ptr<Record> record) : record_(std::move(record)) {}

const std::string& Window::label() const { return record_->label; }

// The handle has a null core if the application is gone while this window handle is still held.
AppHandle Window::app() const { return AppHandle(record_->core.lock()); }

// The place must be restored before the widget is shown, because GTK applies position and size as
// it maps the window.
Status Window::show() const {
    return on_window(record_, [](Record& r) {
        restore_before_show(r);
        gtk_widget_show(GTK_WIDGET(r.window));
    });
}

Status Window::show_without_focus() const {
    return on_window(record_, [](Record& r) {
        restore_before_show(r);
        // Read when the window is mapped: a user time of 0 tells the window
        // manager not to focus it.
        gtk_window_set_focus_on_map(r.window, FALSE);
        gtk_widget_show(GTK_WIDGET(r.window));
        // Put back at once, so that a later show() can take the focus again.
        gtk_window_set_focus_on_map(r.window, TRUE);
    });
}

Status Window::hide() const {
    return on_window(record_, [](Record& r) {
        // Remembered only while the window is mapped: hiding it twice must not bring back a place
        // or size that set_position() or set_size() has replaced in between.
        if (gtk_widget_get_mapped(GTK_WIDGET(r.window))) {
            r.placement.reshow_position = r.placement.last_position;
            r.placement.reshow_size = r.placement.last_size;
        }
        gtk_widget_hide(GTK_WIDGET(r.window));
    });
}

Status Window::start_dragging() const {
    return with_window(record_, [](Record& r) -> Status {
        // A page's pointer press is not a GTK event the shell can hand on, so
        // the drag starts from the pointer's current place with button 1.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(r.window));
        // Each step may come back null, and the one test below covers them all.
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return make_error("no pointer device to drag the window with");
        int x = 0, y = 0;
        // Gives root coordinates, which is what gtk_window_begin_move_drag expects.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(r.window, 1, x, y, GDK_CURRENT_TIME);
        return ok_status();
    });
}

Status Window::unminimize() const {
    return on_window(record_, [](Record& r) { gtk_window_deiconify(r.window); });
}

Status Window::focus() const {
    return on_window(record_, [](Record& r) {
        // Presenting also shows a hidden window, so its place has to be restored here as in
        // show().
        restore_before_show(r);
        gtk_window_present_with_time(r.window, GDK_CURRENT_TIME);
    });
}

// Asks as the title bar's close button would: on_delete runs and a listener may prevent it. Ok
// means that the request was made, not that the window is gone.
Status Window::close() const {
    return on_window(record_, [](Record& r) { gtk_window_close(r.window); });
}

Status Window::refuse_page_dialogs() const {
    // Qualified because the unqualified name would find this member function and not the free one.
    return on_window(record_, [](Record& r) { platform::shell::refuse_page_dialogs(r); });
}

Result<bool> Window::has_page_dialogs() const {
    return with_window(record_, [](Record& r) -> Result<bool> { return !r.page_dialogs.open.empty(); });
}

// Sends no CloseRequested and cannot be prevented; on_destroy does the clearing up.
Status Window::destroy() const {
    return on_window(record_, [](Record& r) { gtk_widget_destroy(GTK_WIDGET(r.window)); });
}

Status Window::set_title(const std::string& title) const {
    return on_window(record_, [title](Record& r) { gtk_window_set_title(r.window, title.c_str()); });
}

// Takes logical pixels, as GTK does, so nothing is scaled here, while set_position() takes
// physical ones.
Status Window::set_size(LogicalSize size) const {
    if (size.width <= 0 || size.height <= 0) return make_error("window size must be positive");
    return on_window(record_, [size](Record& r) {
        // Otherwise the next showing would bring back the size from before the window was hidden.
        r.placement.reshow_size.reset();
        // A fixed window follows its view's size request, so the resize below would not be enough.
        if (!r.resizable) gtk_widget_set_size_request(GTK_WIDGET(r.webview), size.width, size.height);
        gtk_window_resize(r.window, size.width, size.height);
        if (!gtk_widget_get_visible(GTK_WIDGET(r.window))) {
            // Once its view is laid out by hand, GTK maps a hidden window at
            // its default size, whatever a resize asked for.
            gtk_window_set_default_size(r.window, size.width, size.height);
            lay_out_hidden(r, size.width, size.height);
        }
    });
}

Status Window::set_position(PhysicalPosition position) const {
    return on_window(record_, [position](Record& r) {
        // Both the place to come back to and a correction still waiting for "map-event" are
        // dropped, or either would undo this move.
        r.placement.reshow_position.reset();
        r.placement.mapping_at.reset();
        const int scale = scale_of(r);
        // Integer division drops what a GTK pixel cannot express: at scale 2 an x of 101 becomes
        // 50, which reads back as 100.
        gtk_window_move(r.window, position.x / scale, position.y / scale);
    });
}

Status Window::set_icon(const Icon& icon) const {
    // Converted before the hop to the main thread, so a malformed icon is refused even if the
    // window is already gone.
    auto pixbuf = pixbuf_from_icon(icon);
    if (!pixbuf) return make_error("invalid window icon: expected width × height × 4 bytes of RGBA");
    return on_window(record_, [pixbuf](Record& r) { gtk_window_set_icon(r.window, pixbuf.get()); });
}

// Says whether the window is meant to be shown; one that is minimised or covered by others still
// counts as visible.
Result<bool> Window::is_visible() const {
    return with_window(record_, [](Record& r) -> Result<bool> { return gtk_widget_get_visible(GTK_WIDGET(r.window)) != 0; });
}

Result<bool> Window::has_focus() const {
    return with_window(record_, [](Record& r) -> Result<bool> { return window_has_input_focus(r.window); });
}

Result<PhysicalSize> Window::inner_size() const {
    return with_window(record_, [](Record& r) -> Result<PhysicalSize> { return inner_size_of(r); });
}

Result<PhysicalSize> Window::outer_size() const {
    return with_window(record_, [](Record& r) -> Result<PhysicalSize> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
        // Without a mapped window there is no frame to measure, so the outer size of a hidden
        // window equals its inner size.
        if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(r.window))) return inner_size_of(r);
        const int scale = scale_of(r);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return PhysicalSize{frame.width * scale, frame.height * scale};
    });
}

// The origin of the GDK window's own area, without the window manager's frame. For a hidden window
// it is the same as outer_position().
Result<PhysicalPosition> Window::inner_position() const {
    return with_window(record_, [](Record& r) -> Result<PhysicalPosition> {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(r.window));
        if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(r.window))) return outer_position_of(r);
        const int scale = scale_of(r);
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalPosition> Window::outer_position() const {
    return with_window(record_, [](Record& r) -> Result<PhysicalPosition> { return outer_position_of(r); });
}

Result<double> Window::scale_factor() const {
    return with_window(record_, [](Record& r) -> Result<double> { return static_cast<double>(scale_of(r)); });
}

namespace {

// Carries the callback through WebKit's C interface: allocated for each call by evaluate_script()
// and freed by on_evaluated.
struct EvalData {
    std::function<void(Result<std::string>)> on_result;
};

// Takes ownership first, so the data is freed on every path. The call is finished even when nobody
// wants the result, which collects the value or error it holds.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvalData> eval(static_cast<EvalData*>(data));
    GErrorPtr error;
    GRef<JSCValue> value = GRef<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
    if (!eval->on_result) return;
    Result<std::string> out = make_error("");
    if (!value) {
        out = make_error(error_text(error));
    } else {
        // The result is passed on as JSON text: 1 + 1 gives 2, and a string keeps its quotes. A
        // value with no JSON form, such as undefined, gives null.
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        out = std::string(json ? json.get() : "null");
    }
    // An exception must not escape into GLib's C frames, so it ends here in the log.
    try {
        eval->on_result(std::move(out));
    } catch (...) {
        log_shell(LogLevel::Error, "script result callback failed");
    }
}

// The page replaces itself, as only a page can; where it cannot, the URL is
// loaded as a new entry rather than not at all.
struct ReplaceData {
    // Weak, so that a call still under way does not keep the record alive.
    std::weak_ptr<Window::Record> record;
    std::string url;
};

void on_replaced(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ReplaceData> replace(static_cast<ReplaceData*>(data));
    GErrorPtr error;
    GRef<JSCValue> value = GRef<JSCValue>::adopt(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
    // A value, even undefined, means that the script ran. Only a failed call goes on to the plain
    // load below.
    if (value) return;
    auto record = replace->record.lock();
    if (record && record->window) webkit_web_view_load_uri(record->webview, replace->url.c_str());
}

}  // namespace

// Ok means that the script was started; its own errors arrive through `on_result`. If the window
// is gone the returned Status says so and `on_result` is not called.
Status Window::evaluate_script(const std::string& script, std::function<void(Result<std::string>)> on_result) const {
    return with_window(record_, [script, on_result = std::move(on_result)](Record& r) mutable -> Status {
        // The length is given, so the script is not cut at an embedded zero byte. The new EvalData
        // belongs to on_evaluated from here on.
        webkit_web_view_evaluate_javascript(r.webview, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, on_evaluated, new EvalData{std::move(on_result)});
        return ok_status();
    });
}

Status Window::set_document_sources(std::vector<std::string> sources) const {
    // set_document_rule wants the shared pointer, while the step receives a plain reference.
    RecordPtr record = record_;
    return on_window(record_, [record, sources = std::move(sources)](Record&) mutable {
        set_document_rule(record, std::move(sources));
    });
}

// Returns once the load is handed over, so ok does not mean that the page has loaded. The inner
// function holds the record weakly, in case it is run after the window has closed.
Status Window::navigate(const std::string& url) const {
    std::weak_ptr<Record> weak = record_;
    return on_window(record_, [url, weak](Record& r) {
        begin_shell_load(r);
        after_document_rule(r, [weak, url] {
            if (auto record = weak.lock(); record && record->window) webkit_web_view_load_uri(record->webview, url.c_str());
        });
    });
}

namespace {
void replace_page(const std::weak_ptr<Window::Record>& weak, const std::string& url);
}  // namespace

Status Window::replace(const std::string& url) const {
    std::weak_ptr<Record> weak = record_;
    return on_window(record_, [url, weak](Record& r) {
        begin_shell_load(r);
        after_document_rule(r, [weak, url] { replace_page(weak, url); });
    });
}

namespace {

// Looks the window up anew, since it may have closed between replace() and this call.
void replace_page(const std::weak_ptr<Window::Record>& weak, const std::string& url) {
    auto record = weak.lock();
    if (!record || !record->window) return;
    // With no history entry there is no page to replace, so a plain load does the same job.
    if (!webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(record->webview))) {
        webkit_web_view_load_uri(record->webview, url.c_str());
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The URL travels as a named argument of the script and is not pasted into its text, so quotes
    // in it need no escaping.
    g_variant_dict_insert(&arguments, "url", "s", url.c_str());
    constexpr std::string_view kReplace = "location.replace(url);";
    // The call consumes the floating variant that g_variant_dict_end returns, and on_replaced
    // frees the ReplaceData.
    webkit_web_view_call_async_javascript_function(record->webview, kReplace.data(), static_cast<gssize>(kReplace.size()),
                                                   g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
                                                   on_replaced, new ReplaceData{weak, url});
}

}  // namespace

Result<std::string> Window::url() const {
    return with_window(record_, [](Record& r) -> Result<std::string> {
        // Null until the view has been given something to load, which is reported as an empty
        // string and not as an error.
        const char* uri = webkit_web_view_get_uri(r.webview);
        return std::string(uri ? uri : "");
    });
}

}  // namespace platform::shell
