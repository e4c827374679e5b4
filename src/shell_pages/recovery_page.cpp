/*
 * Answers the recovery scheme and supplies the failure messages that go with it. A request passes
 * the label check, takes the stored context or a fallback, and is rendered through a template and
 * a text table that are each built on first use and then kept. Fixed texts fill escaped slots of
 * the markup, while the server's name, URL and message travel only in the JSON object for the
 * page's script.
 */
#include "src/shell_pages/recovery_page.h"

#include "pages/page_assets.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/shell_pages/script_safe_json.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

const PageTemplate& recovery_template() {
    // A function-local static is initialized once, even when several threads make the first call.
    static const PageTemplate tmpl(compose_page_template(page_assets::remote_recovery_page_html,
                                                         {{"@card_style@", page_assets::common_card_css},
                                                          {"@page_style@", page_assets::remote_recovery_style_css}}));
    return tmpl;
}

const TextTable& recovery_texts() {
    // The list names the keys this code looks up, here and in the message functions; a new lookup
    // needs its key added.
    static const TextTable table = TextTable::parse_builtin(
        page_assets::remote_recovery_texts_json,
        {"heading", "serverLabel", "intro", "retryButton", "localButton", "settingsButton",
         "initialStatus", "unavailableMessage", "notConfiguredMessage", "bridgeUnavailable",
         "actionFailed", "retryBusy", "localBusy", "settingsBusy", "sentAwayMessage"});
    return table;
}

}  // namespace

const std::string& remote_unavailable_message(Locale locale) {
    return recovery_texts().text(locale, "unavailableMessage");
}

const std::string& remote_not_configured_message(Locale locale) {
    return recovery_texts().text(locale, "notConfiguredMessage");
}

std::string remote_sent_away_message(Locale locale, std::string_view origin) {
    // The origin replaces {0} unescaped, so the result is plain text and must be escaped or sent
    // as JSON before it enters a page.
    return fill_template(recovery_texts().text(locale, "sentAwayMessage"), {origin});
}

RecoveryPageContext fallback_recovery_context(const std::optional<RecoveryServer>& server, Locale message_locale) {
    if (server)
        return {server->name, server->base_url, remote_unavailable_message(message_locale)};
    return {std::string(kRemoteRuntimeDefaultName), "",
            remote_not_configured_message(message_locale)};
}

platform::HttpResponse serve_recovery_protocol(std::string_view webview_label, Locale locale,
                                               const std::optional<RecoveryPageContext>& context) {
    // Checked before anything is rendered, so another webview learns nothing of the server.
    if (webview_label != kMainWindowLabel) return not_found_response();
    // A given context is shown as it is, its message staying in the language it was made in; only
    // the fallback message follows `locale`.
    return render_recovery_page(locale, context ? *context : fallback_recovery_context(std::nullopt, locale),
                                recovery_texts());
}

platform::HttpResponse render_recovery_page(Locale locale, const RecoveryPageContext& context,
                                            const TextTable& texts) {
    // The explicit return type keeps the reference; without it the lambda would copy each string.
    auto text = [&](std::string_view key) -> const std::string& { return texts.text(locale, key); };
    const platform::json::Value failure = platform::json::Value::object({
        {"message", context.message},
        {"serverName", context.name},
        {"serverUrl", context.base_url},
        {"actionFailed", text("actionFailed")},
        {"bridgeUnavailable", text("bridgeUnavailable")},
        {"localBusy", text("localBusy")},
        {"retryBusy", text("retryBusy")},
        {"settingsBusy", text("settingsBusy")},
        {"unavailableMessage", text("unavailableMessage")},
    });
    // Values are matched by position: the locale name is {0}, the heading {3} and the JSON {10},
    // so the order must follow the page's HTML. The JSON is marked trusted because a script
    // element does not decode entities, and HTML-escaped quotes would break it. The temporaries
    // viewed here live until filled returns.
    return html_response(recovery_template().filled(
        {locale_name(locale), kWindowChromeHeight, trusted(kWindowChromeMarkup), text("heading"), text("intro"),
         text("serverLabel"), text("retryButton"), text("localButton"), text("settingsButton"), text("initialStatus"),
         trusted(script_safe_json(failure))}));
}

}  // namespace lumovane
