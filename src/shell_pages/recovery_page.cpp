#include "src/shell_pages/recovery_page.h"

#include "pages/page_assets.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/shell_pages/script_safe_json.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

const PageTemplate& recovery_template() {
    static const PageTemplate tmpl(compose_template(page_assets::remote_recovery_page_html,
                                                    {{"@card_style@", page_assets::common_card_css},
                                                     {"@page_style@", page_assets::remote_recovery_style_css},
                                                     {"@invoke_desktop@", page_assets::common_invoke_desktop_js},
                                                     {"@error_text@", page_assets::common_error_text_js}}));
    return tmpl;
}

const TextTable& recovery_texts() {
    static const TextTable table = TextTable::parse_builtin(
        page_assets::remote_recovery_texts_json,
        {"heading", "serverLabel", "intro", "retryButton", "localButton", "settingsButton",
         "initialStatus", "unavailableMessage", "notConfiguredMessage", "bridgeUnavailable",
         "actionFailed", "retryBusy", "localBusy", "settingsBusy"});
    return table;
}

}  // namespace

const std::string& remote_unavailable_message(Locale locale) {
    return recovery_texts().text(locale, "unavailableMessage");
}

const std::string& remote_not_configured_message(Locale locale) {
    return recovery_texts().text(locale, "notConfiguredMessage");
}

RecoveryPageContext fallback_recovery_context(const std::optional<RecoveryServer>& server, Locale message_locale) {
    if (server)
        return {server->name, server->base_url, remote_unavailable_message(message_locale)};
    return {std::string(kRemoteRuntimeDefaultName), "",
            remote_not_configured_message(message_locale)};
}

platform::HttpResponse serve_recovery_protocol(std::string_view webview_label, Locale locale,
                                               const std::optional<RecoveryPageContext>& context) {
    if (webview_label != kMainWindowLabel) return not_found_response();
    const RecoveryPageContext shown =
        context ? *context : fallback_recovery_context(std::nullopt, locale);
    const platform::json::Value object = platform::json::Value::object({
        {"message", shown.message},
        {"serverName", shown.name},
        {"serverUrl", shown.base_url},
    });
    const std::string failure_json = script_safe_json(object);

    const TextTable& t = recovery_texts();
    auto text = [&](std::string_view key) { return own_markup(t.text(locale, key)); };
    return html_response(recovery_template().filled(
        {locale_name(locale), kWindowChromeHeight, own_markup(kWindowChromeMarkup), text("heading"), text("intro"),
         text("serverLabel"), text("retryButton"), text("localButton"), text("settingsButton"), text("initialStatus"),
         own_markup(failure_json), text("unavailableMessage"), text("bridgeUnavailable"), text("actionFailed"),
         text("retryBusy"), text("localBusy"), text("settingsBusy")}));
}

}  // namespace lumovane
