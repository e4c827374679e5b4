/*
 * Builds each page as one HTML string. The public functions pick the texts and rows, the helpers
 * turn those into markup, and page_frame wraps the result with the style sheet, so a page needs no
 * second request for its style. Names taken from a request's address are escaped in
 * tray_address_page, before they reach the frame. The home page differs in carrying a script,
 * which is given its texts as constants in the requested language.
 */
#include "demo/runtime/pages.h"

#include <string_view>
#include <utility>
#include <vector>

#include "demo/runtime/page_files.h"
#include "platform/core/html_escape.h"
#include "platform/json/json_writer.h"

namespace lumovane::demo {
namespace {

using platform::json::quoted;

// Puts `title` and `body` into the markup as they are, the title twice: in the head and as the
// heading. Callers must pass text that is already fit for HTML, so anything from a request has to
// be escaped before it gets here.
std::string page_frame(Language language, const std::string& title, const std::string& body) {
    return "<!doctype html><html lang=\"" + std::string(kLanguages[language]) +
           "\"><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" content=\"light dark\"><title>" + title +
           "</title><style>" + std::string(page_files::style_css) + "</style></head><body><h1>" + title +
           "</h1><p class=\"stand-in\">" + frame_texts()(language, "standIn") + "</p>" + body + "</body></html>";
}

// One page of the tray panel's addresses: what it shows, the way back.
std::string tray_address_page(Language language, std::string_view heading,
                              const std::vector<std::pair<std::string, std::string>>& rows) {
    // `heading` is a key into the frame texts, not the text shown; the rows, by contrast, are
    // shown literally and are not translated.
    const Texts& t = frame_texts();
    std::string body = "<dl>";
    // Both halves of a row are escaped, so a broker named "a<b" is shown as that text and opens no
    // tag.
    for (const auto& [name, value] : rows)
        body += "<dt>" + platform::html_escape(name) + "</dt><dd>" + platform::html_escape(value) + "</dd>";
    body += "</dl><p><a href=\"/\">" + t(language, "home") + "</a></p>";
    return page_frame(language, t(language, heading), body);
}

// The data the home page's script reads: the answers' sentences, each
// language's name by its tag, the notification's and the dialog's texts.
std::string home_script_data(Language language) {
    // Gathers members as "key":"sentence" pairs, with a comma before each but the first, to become
    // the body of a JavaScript object literal. JSON quoting serves here because a JSON string is
    // also a JavaScript string.
    std::string said;
    for (const std::string& key : answer_texts().keys())
        said += (said.empty() ? "" : ",") + quoted(key) + ":" + quoted(answer_texts()(language, key));
    std::string names;
    // Each name is looked up in its own language, not the page's, so readers can recognise theirs
    // whatever the page is shown in.
    for (Language at = 0; at < kLanguages.size(); ++at)
        names += (at ? "," : "") + quoted(kLanguages[at]) + ":" + quoted(frame_texts()(at, "name"));
    const Texts& t = home_texts();
    return "const said = {" + said + "};const names = {" + names +
           "};const notice = " + quoted(t(language, "notificationBody")) +
           ";const dialogText = " + quoted(t(language, "dialogText")) + ";";
}

// What a runtime's page can ask of the shell, each through the page command
// that does it; the shell's answer (or refusal) shows below the controls.
std::string home_controls(Language language) {
    // Captures the language by value and looks up the home texts, so the lines below name only
    // keys.
    const auto text = [language](std::string_view key) { return home_texts()(language, key); };
    // The placeholder is selected but disabled: it shows at first and cannot be chosen again, so
    // picking any language, even the current one, is a change of the list's value.
    std::string languages = "<option value=\"\" selected disabled>" + text("chooseLanguage") + "</option>";
    for (Language at = 0; at < kLanguages.size(); ++at)
        languages += "<option value=\"" + std::string(kLanguages[at]) + "\">" + frame_texts()(at, "name") + "</option>";
    // `control` becomes the data-demo value that marks the element for a script, `key` the text it
    // shows. The two are separate names, as in "update-check" and "checkNow".
    const auto button = [&](const char* control, std::string_view key) {
        return std::string("<button type=\"button\" data-demo=\"") + control + "\">" + text(key) + "</button>";
    };
    const auto link = [&](const char* address, const char* control, std::string_view key) {
        return std::string("<a href=\"") + address + "\" data-demo=\"" + control + "\">" + text(key) + "</a>";
    };
    const auto row = [](const std::string& controls) { return "<div class=\"controls\">" + controls + "</div>"; };
    // The script comes last because an inline script runs as soon as it is parsed: the controls
    // and the answer's output element must already exist. The arrow function around it keeps the
    // constants of home_script_data visible to home_js without making them globals of the page.
    return "<h2>" + text("tryHeading") + "</h2>" + row(button("tray-on", "trayOn") + button("tray-off", "trayOff")) +
           row("<label>" + text("language") + " <select data-demo=\"locale\">" + languages + "</select></label>") +
           row(button("shortcut-set", "shortcutSet") + button("shortcut-clear", "shortcutClear")) +
           row(button("login-on", "loginOn") + button("login-off", "loginOff") + button("login-ask", "loginAsk")) +
           row(button("update-check", "checkNow") + button("update-window", "updateWindow")) +
           row("<label class=\"toggle\"><input type=\"checkbox\" data-demo=\"auto-check\"> " + text("autoCheck") +
               "</label>") +
           row(button("notify", "notify") + button("export", "exportFile") +
               link("/download/demo-connections.csv", "download", "download")) +
           row(button("dialog", "dialog") + link("https://mqtt.org/", "outside", "outsideLink")) +
           "<output data-demo=\"answer\"></output><script>(() => {" + home_script_data(language) +
           std::string(page_files::home_js) + "})();</script>";
}

}  // namespace

std::string home_page(Language language, const std::string& extra) {
    const Texts& t = home_texts();
    // `extra` follows the controls, so a script passed in it runs after the home page's own and
    // finds the controls in place.
    return page_frame(language, t(language, "title"),
                      home_controls(language) + "<p class=\"install\">" + t(language, "install") +
                          "</p><p><code>scripts/install --runtime-release DIR</code></p>" + extra);
}

std::string connection_page(Language language, const std::string& broker, const std::string& client) {
    return tray_address_page(language, "connection", {{"broker", broker}, {"client", client}});
}

std::string proxies_page(Language language) {
    // The arrow is written as an escape and sent as UTF-8, which the frame's charset declares. The
    // addresses are the same as those of the demo proxy in the tray status document of routes.cpp.
    return tray_address_page(language, "proxies", {{"Demo proxy", "127.0.0.1:1884 \u2192 127.0.0.1:1883"}});
}

std::string proxy_page(Language language, const std::string& proxy) {
    return tray_address_page(language, "proxy", {{"proxy", proxy}});
}

std::string monitor_page(Language language) {
    // The row has no name, only a sentence as its value.
    return tray_address_page(language, "monitor", {{"", frame_texts()(language, "monitorText")}});
}

}  // namespace lumovane::demo
