// What the engine itself decides of a window's navigations: where its
// documents may come from (a content rule list, which blocks a document of
// any other address in its main frame and in its frames before a request
// of it is made), and which navigations are the top document's links the
// user clicked (told by a script of the top frame before the engine asks).

#include "platform/shell/navigation_rules.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/json/json_writer.h"
#include "platform/shell/app_core.h"
#include "platform/shell/shell_log.h"
#include "platform/shell/window_signals.h"

namespace platform::shell {

namespace {

// The rule language is a subset of regular expressions: an address prefix
// is matched literally.
std::string literal_pattern(std::string_view text) {
    std::string out = "^";
    for (const char c : text) {
        if (std::string_view(".[]()*+?^$|\\{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// A put in force that the engine never answers would hold the window's
// loads for good.
constexpr guint kRuleCompileLimitMs = 10000;

struct RuleCompile {
    std::weak_ptr<Window::Record> record;
    std::uint64_t round = 0;
    std::filesystem::path folder;
    GRef<WebKitUserContentFilterStore> store;
};

// Each waiting load and decision runs, the window gone or not: a decision
// held must be answered.
void run_waiting_loads(Window::Record& record) {
    record.navigation.document_rule_pending = false;
    auto loads = std::exchange(record.navigation.loads_after_rule, {});
    for (auto& load : loads) load();
}

// Without its rule the window loads nothing outside by AskIfMain: every
// such navigation is refused, whatever its frame.
void fail_rule(Window::Record& record, const std::string& why) {
    log_shell(LogLevel::Error, "window " + record.label + " cannot confine its documents to their sources (" + why +
                                   "): it refuses every navigation outside them");
    if (record.content_manager) webkit_user_content_manager_remove_all_filters(record.content_manager.get());
    record.navigation.document_rule.reset();
    run_waiting_loads(record);
}

void on_rule_saved(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RuleCompile> compile(static_cast<RuleCompile*>(data));
    GErrorPtr error;
    std::unique_ptr<WebKitUserContentFilter, GReleaser<webkit_user_content_filter_unref>> filter(
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result,
                                                     GErrorOut(error)));
    compile->store.reset();
    // The engine maps the compiled rule once it is made: the files can go.
    std::error_code ignored;
    std::filesystem::remove_all(compile->folder, ignored);
    auto record = compile->record.lock();
    if (!record || compile->round != record->navigation.document_rule_round ||
        !record->navigation.document_rule_pending)
        return;
    if (!filter) {
        fail_rule(*record, error_text(error));
        return;
    }
    WebKitUserContentManager* manager = record->content_manager.get();
    if (record->navigation.document_rule)
        webkit_user_content_manager_remove_filter(manager, record->navigation.document_rule.get());
    webkit_user_content_manager_add_filter(manager, filter.get());
    record->navigation.document_rule = std::move(filter);
    run_waiting_loads(*record);
}

void on_link_click(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto record = record_from(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!record || !value || !jsc_value_is_string(value)) return;
    GCharPtr text(jsc_value_to_string(value));
    record->navigation.top_link_click = text ? text.get() : "";
}

}  // namespace

std::string document_rule_source(const std::vector<std::string>& sources) {
    std::string out = R"([{"trigger":{"url-filter":".*","resource-type":["document"]},"action":{"type":"block"}})";
    for (const std::string& source : sources) {
        out += R"(,{"trigger":{"url-filter":)";
        json::append_quoted(out, literal_pattern(source));
        out += R"(,"resource-type":["document"]},"action":{"type":"ignore-previous-rules"}})";
    }
    out += "]";
    return out;
}

void set_document_rule(const std::shared_ptr<Window::Record>& record, std::vector<std::string> sources) {
    if (record->navigation.document_sources == sources &&
        (record->navigation.document_rule || record->navigation.document_rule_pending))
        return;
    record->navigation.document_sources = sources;
    const std::uint64_t round = ++record->navigation.document_rule_round;
    record->navigation.document_rule_pending = true;
    GErrorPtr error;
    GCharPtr folder(g_dir_make_tmp("shell-documents-XXXXXX", GErrorOut(error)));
    if (!folder) {
        fail_rule(*record, "no folder for its rule: " + error_text(error));
        return;
    }
    const std::string source = document_rule_source(sources);
    GBytesPtr bytes(g_bytes_new(source.data(), source.size()));
    auto* compile = new RuleCompile{record, round, folder.get(),
                                    GRef<WebKitUserContentFilterStore>::adopt(
                                        webkit_user_content_filter_store_new(folder.get()))};
    webkit_user_content_filter_store_save(compile->store.get(), "documents", bytes.get(), nullptr, on_rule_saved, compile);
    std::weak_ptr<Window::Record> weak = record;
    g_timeout_add_full(G_PRIORITY_DEFAULT, kRuleCompileLimitMs, [](gpointer data) -> gboolean {
        auto* waiting = static_cast<std::pair<std::weak_ptr<Window::Record>, std::uint64_t>*>(data);
        auto alive = waiting->first.lock();
        if (alive && alive->navigation.document_rule_round == waiting->second &&
            alive->navigation.document_rule_pending)
            fail_rule(*alive, "the engine did not make it in time");
        return G_SOURCE_REMOVE;
    }, new std::pair<std::weak_ptr<Window::Record>, std::uint64_t>(weak, round), [](gpointer data) {
        delete static_cast<std::pair<std::weak_ptr<Window::Record>, std::uint64_t>*>(data);
    });
}

void after_document_rule(Window::Record& record, std::function<void()> load) {
    if (record.navigation.document_rule_pending) record.navigation.loads_after_rule.push_back(std::move(load));
    else load();
}

bool document_rule_in_force(const Window::Record& record) {
    return record.navigation.document_rule && !record.navigation.document_rule_pending;
}

void install_link_click_watch(AppCore& core, const std::shared_ptr<Window::Record>& record) {
    const std::string name = core.bridge.handler + "LinkClick";
    WebKitUserContentManager* manager = record->content_manager.get();
    webkit_user_content_manager_register_script_message_handler(manager, name.c_str());
    const std::string signal = "script-message-received::" + name;
    connect_signal(manager, signal.c_str(), on_link_click, record);
    // The message goes out before the engine asks about the navigation
    // the click makes, on the same channel, so it is there first. Only a
    // plain click of the user on a link that goes in the top frame itself;
    // the built-ins are taken before any page script runs.
    const std::string script =
        "(function () {\n"
        "  'use strict';\n"
        "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
        "  const handler = handlers && handlers[" + json::quoted(name) + "];\n"
        "  if (!handler) return;\n"
        "  const apply = Reflect.apply, post = handler.postMessage, path = Event.prototype.composedPath;\n"
        "  const getter = (type, name) => Object.getOwnPropertyDescriptor(type.prototype, name).get;\n"
        "  const anchorHref = getter(HTMLAnchorElement, 'href'), areaHref = getter(HTMLAreaElement, 'href');\n"
        "  const anchorTarget = getter(HTMLAnchorElement, 'target'), areaTarget = getter(HTMLAreaElement, 'target');\n"
        "  const hasAttribute = Element.prototype.hasAttribute, query = Document.prototype.querySelector;\n"
        "  const Anchor = HTMLAnchorElement, Area = HTMLAreaElement, Base = HTMLBaseElement;\n"
        "  const baseTarget = getter(HTMLBaseElement, 'target'), lower = String.prototype.toLowerCase;\n"
        "  const doc = document;\n"
        "  addEventListener('click', (event) => {\n"
        "    if (!event.isTrusted || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey ||\n"
        "        event.altKey) return;\n"
        "    for (const node of apply(path, event, [])) {\n"
        "      const anchor = node instanceof Anchor;\n"
        "      if (!anchor && !(node instanceof Area)) continue;\n"
        "      if (!apply(hasAttribute, node, ['href']) || apply(hasAttribute, node, ['download'])) return;\n"
        "      let target = apply(anchor ? anchorTarget : areaTarget, node, []);\n"
        "      if (!target) { const base = apply(query, doc, ['base[target]']);\n"
        "        target = base instanceof Base ? apply(baseTarget, base, []) : ''; }\n"
        "      target = apply(lower, target, []);\n"
        "      if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;\n"
        "      apply(post, handler, [apply(anchor ? anchorHref : areaHref, node, [])]);\n"
        "      return;\n"
        "    }\n"
        "  }, true);\n"
        "})();\n";
    UserScriptPtr watch(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, watch.get());
}

}  // namespace platform::shell
