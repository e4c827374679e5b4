// The window component's query commands ("plugin:window|is_visible" and the
// like), which the default window permissions grant: answered here, on the
// main thread, about the calling window or the one named by the argument
// `label`. Sizes and positions are physical pixels.

#include "platform/shell/window_queries.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "platform/core/ascii.h"
#include "platform/core/glib_ptr.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app_core.h"

namespace platform::shell {
namespace {

namespace json = platform::json;

// The window a query is about: the caller, unless `label` names another.
Result<Window> target_of(const AppHandle& app, const Window& caller, const CommandRequest& request) {
    auto args = json::parse(request.args_json);
    const std::string* label = args.ok() ? args->get("label").as_string() : nullptr;
    if (!label || *label == caller.label()) return caller;
    auto named = app.get_window(*label);
    if (!named) return make_error("window " + *label + " not found");
    return *named;
}

json::Value size_value(PhysicalSize size) {
    return json::Value::object({{"width", json::Value(size.width)}, {"height", json::Value(size.height)}});
}

json::Value position_value(PhysicalPosition position) {
    return json::Value::object({{"x", json::Value(position.x)}, {"y", json::Value(position.y)}});
}

// What the toolkit records of a realized window; nothing set before that.
Result<GdkWindowState> state_of(const Window& window) {
    GtkWindow* gtk = window.record()->window;
    if (!gtk) return make_error(not_available_text(window.label()));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk));
    return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

Result<bool> state_has(const Window& window, GdkWindowState flag) {
    auto state = TRY(state_of(window));
    return (state & flag) != 0;
}

Result<json::Value> title_of(const Window& window) {
    GtkWindow* gtk = window.record()->window;
    if (!gtk) return make_error(not_available_text(window.label()));
    const char* title = gtk_window_get_title(gtk);
    return json::Value(std::string(title ? title : ""));
}

// The toolkit's theme: dark when the application prefers a dark variant or
// the theme is a "-dark" one.
json::Value theme_value() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    gchar* raw_theme = nullptr;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &raw_theme, nullptr);
    const GCharPtr theme(raw_theme);
    const bool dark = prefer_dark || (theme && ascii::ends_with_ignoring_case(theme.get(), "-dark"));
    return json::Value(dark ? "dark" : "light");
}

template <typename T>
Result<json::Value> as_value(Result<T> result) {
    if (!result) return std::move(result).take_error();
    return json::Value(*result);
}

using Query = Result<json::Value> (*)(const AppHandle& app, const Window& window);

struct QueryRow {
    const char* name;
    Query query;
};

const QueryRow kQueries[] = {
    {"is_visible", [](const AppHandle&, const Window& w) { return as_value(w.is_visible()); }},
    {"is_focused", [](const AppHandle&, const Window& w) { return as_value(w.has_focus()); }},
    {"is_fullscreen", [](const AppHandle&, const Window& w) { return as_value(state_has(w, GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"is_minimized", [](const AppHandle&, const Window& w) { return as_value(state_has(w, GDK_WINDOW_STATE_ICONIFIED)); }},
    {"is_maximized", [](const AppHandle&, const Window& w) { return as_value(state_has(w, GDK_WINDOW_STATE_MAXIMIZED)); }},
    {"scale_factor", [](const AppHandle&, const Window& w) { return as_value(w.scale_factor()); }},
    {"inner_size",
     [](const AppHandle&, const Window& w) -> Result<json::Value> { return size_value(TRY(w.inner_size())); }},
    {"outer_size",
     [](const AppHandle&, const Window& w) -> Result<json::Value> { return size_value(TRY(w.outer_size())); }},
    {"inner_position",
     [](const AppHandle&, const Window& w) -> Result<json::Value> { return position_value(TRY(w.inner_position())); }},
    {"outer_position",
     [](const AppHandle&, const Window& w) -> Result<json::Value> { return position_value(TRY(w.outer_position())); }},
    {"title", [](const AppHandle&, const Window& w) { return title_of(w); }},
    {"theme", [](const AppHandle&, const Window&) { return Result<json::Value>(theme_value()); }},
    {"get_all_windows",
     [](const AppHandle& app, const Window&) {
         json::Value::Array labels;
         for (const Window& window : app.windows()) labels.emplace_back(window.label());
         return Result<json::Value>(json::Value(std::move(labels)));
     }},
};

}  // namespace

void add_window_query_commands(AppCore& core) {
    for (const QueryRow& row : kQueries) {
        core.builtin_commands[std::string("plugin:window|") + row.name] =
            [query = row.query](const AppHandle& app, const Window& caller, const CommandRequest& request,
                                const Responder& responder) {
                auto answer = [&]() -> Result<json::Value> {
                    auto window = TRY(target_of(app, caller, request));
                    return query(app, window);
                }();
                if (answer) responder.resolve(json::write_compact(*answer));
                else responder.reject(answer.error());
            };
    }
}

}  // namespace platform::shell
