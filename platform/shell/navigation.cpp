#include "platform/shell/navigation.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/shell/app_core.h"
#include "platform/shell/bridge.h"
#include "platform/shell/navigation_rules.h"
#include "platform/shell/shell_log.h"
#include "platform/shell/webkit_ptr.h"
#include "platform/shell/window_signals.h"

namespace platform::shell {

namespace {

// An address as the engine names it, parsed once for every handler.
std::optional<url::Url> parsed_address(const char* text) {
    if (!text) return std::nullopt;
    auto parsed = url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

// The engine's code for a document its content rules blocked.
constexpr int kBlockedByContentRule = 104;

NavigationDecision ask_navigation(const RecordPtr& record, const NavigationRequest& request) {
    NavigationDecision verdict = NavigationDecision::Deny;
    run_caught("navigation handler of window " + record->label + " failed",
                [&] { verdict = record->on_navigation(Window(record), request); });
    return verdict;
}

void report_load_refusal(const RecordPtr& record, const std::string& url, const std::string& reason) {
    if (!record->on_load_refused || !record->window) return;
    run_caught("load-refusal handler of window " + record->label + " failed",
                [&] { record->on_load_refused(Window(record), url, reason); });
}

void on_load_changed(WebKitWebView* webview, WebKitLoadEvent load_event, gpointer data) {
    auto record = record_from(data);
    if (!record) return;
    const char* uri = webkit_web_view_get_uri(webview);
    const std::string url = uri ? uri : "";
    WindowNavigation& navigation = record->navigation;
    if (load_event == WEBKIT_LOAD_STARTED) {
        navigation.shell_load_pending = false;
        navigation.main_load_provisional = true;
        navigation.main_load_url = url;
        navigation.main_redirect_target.clear();
    }
    if (load_event == WEBKIT_LOAD_COMMITTED) {
        navigation.main_load_provisional = false;
        navigation.main_redirect_target.clear();
        navigation.committed_url = parsed_address(uri);
        bridge_document_committed(*record);
        // The engine refuses some addresses (a restricted port) without a
        // failure: it shows a blank page in their place.
        if (url == "about:blank" && !navigation.main_load_url.starts_with("about:"))
            report_load_refusal(record, navigation.main_load_url, "the web engine refuses to load this address");
    }
    if (load_event != WEBKIT_LOAD_STARTED && load_event != WEBKIT_LOAD_FINISHED) return;
    if (!record->on_page_load || !record->window) return;
    run_caught("page-load handler of window " + record->label + " failed", [&] {
        record->on_page_load(Window(record),
                             load_event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished, url);
    });
}

// The view's address moves, while the main frame's load is provisional,
// only to the target of that load's own redirect, just before the engine
// asks whether the redirect may go.
void on_uri_changed(GObject*, GParamSpec*, gpointer data) {
    auto record = record_from(data);
    if (!record || !record->webview || !record->navigation.main_load_provisional) return;
    const char* uri = webkit_web_view_get_uri(record->webview);
    record->navigation.main_redirect_target = uri ? uri : "";
}

// A main-frame document the window's rule blocked (AskIfMain): nothing was
// requested nor shown, and the page stays, with no error page. The engine
// names the address the load had when it was blocked; a redirect of the
// main frame is decided before, by its target, so an address the handler
// would show is one whose redirect went by unseen.
void main_document_blocked(const RecordPtr& record, const std::string& failing_url) {
    NavigationRequest request;
    request.url = parsed_address(failing_url.c_str());
    request.frame = NavigationFrame::Main;
    request.page_url = record->navigation.committed_url;
    if (!record->on_navigation || !record->window) return;
    if (ask_navigation(record, request) == NavigationDecision::Allow)
        log_shell(LogLevel::Warn, "window " + record->label +
                                      " could not hand a load on: the engine blocked where it was sent without naming it");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto record = record_from(data);
    if (!record) return FALSE;
    record->navigation.shell_load_pending = false;
    record->navigation.main_load_provisional = false;
    record->navigation.main_redirect_target.clear();
    const std::string url = failing_uri ? failing_uri : "";
    if (error && error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentRule) {
        main_document_blocked(record, url);
        return TRUE;
    }
    if (error && error->domain == WEBKIT_POLICY_ERROR &&
        (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT || error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI))
        report_load_refusal(record, url, error->message ? error->message : "the web engine refuses to load this address");
    return FALSE;
}

void call_new_window(const RecordPtr& record, NewWindowRequest request) {
    if (!record->on_new_window || !record->window) return;
    run_caught("new-window handler of window " + record->label + " failed",
                [&] { record->on_new_window(Window(record), request); });
}

// A navigation decision answered later: ignored, unless answered before it
// goes, so that a decision nobody answers never lets its navigation go.
class HeldDecision {
public:
    explicit HeldDecision(WebKitPolicyDecision* decision) : decision_(decision) {}
    ~HeldDecision() {
        if (decision_) webkit_policy_decision_ignore(decision_.get());
    }
    HeldDecision(const HeldDecision&) = delete;
    HeldDecision& operator=(const HeldDecision&) = delete;
    // Gives the decision up to be answered once.
    GRef<WebKitPolicyDecision> take() { return std::exchange(decision_, {}); }

private:
    GRef<WebKitPolicyDecision> decision_;
};

void answer_navigation(Window::Record& record, WebKitPolicyDecision* decision, NavigationDecision verdict) {
    if (!record.window) {
        webkit_policy_decision_ignore(decision);
    } else if (verdict == NavigationDecision::Allow ||
               (verdict == NavigationDecision::AskIfMain && document_rule_in_force(record))) {
        // AskIfMain: the engine blocks it wherever it goes.
        webkit_policy_decision_use(decision);
    } else if (verdict == NavigationDecision::Download && record.downloads) {
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto record = record_from(data);
    if (!record) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        call_new_window(record, NewWindowRequest{parsed_address(uri), webkit_navigation_action_is_user_gesture(action) != 0});
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    if (!record->on_navigation || !record->window) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri ? uri : "";
    NavigationRequest request;
    request.url = parsed_address(uri);
    request.user_gesture = webkit_navigation_action_is_user_gesture(action) != 0;
    request.history_step = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
    request.redirect = webkit_navigation_action_is_redirect(action) != 0;
    request.link_activated =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    request.page_url = record->navigation.committed_url;
    // The click the top document told of just before, if this is its link.
    const std::string click = std::exchange(record->navigation.top_link_click, {});
    if (request.link_activated && request.user_gesture && !click.empty() && click == address)
        request.frame = NavigationFrame::Main;
    // The main frame's redirect, by the address the view just moved to; the
    // first decision for it takes it.
    if (request.redirect && !address.empty() && address == record->navigation.main_redirect_target) {
        request.frame = NavigationFrame::Main;
        record->navigation.main_redirect_target.clear();
    }
    const NavigationDecision verdict = ask_navigation(record, request);
    // A rule the handler (or a load) is putting in force holds the answer:
    // the engine would judge the navigation by the rule it replaces.
    auto held = std::make_shared<HeldDecision>(decision);
    const gint64 held_since = record->navigation.document_rule_pending ? g_get_monotonic_time() : 0;
    after_document_rule(*record, [weak = std::weak_ptr<Window::Record>(record), held, verdict, held_since] {
        GRef<WebKitPolicyDecision> answer = held->take();
        auto alive = weak.lock();
        if (!alive) {
            webkit_policy_decision_ignore(answer.get());
            return;
        }
        answer_navigation(*alive, answer.get(), verdict);
        if (held_since != 0)
            log_shell(LogLevel::Debug, "window " + alive->label + ": a navigation decision waited " +
                                           std::to_string(g_get_monotonic_time() - held_since) + " us for its rule");
    });
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto record = record_from(data);
    if (!record) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    call_new_window(record, NewWindowRequest{parsed_address(uri), webkit_navigation_action_is_user_gesture(action) != 0});
    return nullptr;
}

}  // namespace

void connect_navigation(const RecordPtr& record) {
    WebKitWebView* webview = record->webview;
    connect_signal(webview, "load-changed", on_load_changed, record);
    connect_signal(webview, "load-failed", on_load_failed, record);
    connect_signal(webview, "notify::uri", on_uri_changed, record);
    connect_signal(webview, "decide-policy", on_decide_policy, record);
    connect_signal(webview, "create", on_create, record);
}

// Before every load the shell starts itself: the page it leaves loses its
// key at once, and is not asked whether it may be left.
void begin_shell_load(Window::Record& record) {
    renew_bridge_key(record);
    record.navigation.shell_load_pending = true;
}

}  // namespace platform::shell
