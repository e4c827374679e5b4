/*
 * Turns the compiled-in JSON tables into checked maps of texts and picks a language from a request
 * header. Each accessor builds its table in a function-local static, which C++ initialises once
 * even under concurrent first calls. The index that language_of gives fits the lookup in all three
 * tables, since both follow the order of kLanguages. A malformed table or an unknown key ends in
 * broken(), which aborts.
 */
#include "demo/runtime/texts.h"

#include <cstdlib>
#include <sstream>

#include "demo/runtime/page_files.h"
#include "demo/runtime/process_io.h"
#include "platform/json/json_reader.h"

namespace lumovane::demo {
namespace {

// Callers use the value they have just tested right after this call, so it must not return.
[[noreturn]] void broken(std::string_view table, const std::string& what) {
    say(2, "demo runtime: built-in text table " + std::string(table) + ": " + what);
    std::abort();
}

}  // namespace

// Header order alone decides; q weights are cut off unread. "fr-CH, en;q=0.9" gives "fr" first and
// so index 7, and "pt" matches "pt-BR" because the table's tags are cut at their hyphen too. An
// item of spaces only becomes empty and matches nothing.
Language language_of(const std::string& accept_language) {
    std::stringstream items(accept_language);
    std::string item;
    while (std::getline(items, item, ',')) {
        item.erase(0, item.find_first_not_of(' '));
        const std::string language = item.substr(0, item.find_first_of(";- "));
        for (Language at = 0; at < kLanguages.size(); ++at)
            if (kLanguages[at].substr(0, kLanguages[at].find('-')) == language) return at;
    }
    return 0;
}

Texts::Texts(std::string_view name, std::string_view json, std::initializer_list<std::string_view> keys)
    : keys_(keys.begin(), keys.end()) {
    const auto document = platform::json::parse(json);
    if (!document.ok()) broken(name, document.error());
    // The right count here, with each tag found below, leaves no room for an extra language; the
    // keys are checked the same way.
    if (!document->is_object() || document->size() != kLanguages.size())
        broken(name, "it must hold the nine languages and no other member");
    for (Language at = 0; at < kLanguages.size(); ++at) {
        const std::string tag(kLanguages[at]);
        const platform::json::Value* table = document->find(tag);
        if (table == nullptr || !table->is_object() || table->size() != keys_.size())
            broken(name, tag + " must be an object of exactly its " + std::to_string(keys_.size()) + " texts");
        for (const std::string& key : keys_) {
            const std::string* text = table->get(key).as_string();
            if (text == nullptr) broken(name, tag + " lacks the text " + key);
            // The text is copied because the parsed document ends with the constructor.
            by_language_[at].emplace(key, *text);
        }
    }
}

const std::string& Texts::operator()(Language language, std::string_view key) const {
    // An index out of range falls back to English instead of reading past the array.
    const auto& table = by_language_[language < by_language_.size() ? language : 0];
    const auto found = table.find(key);
    if (found == table.end()) broken("lookup", "no text " + std::string(key));
    return found->second;
}

const Texts& frame_texts() {
    static const Texts texts("frame_texts.json", page_files::frame_texts_json,
                             {"name", "standIn", "connection", "proxies", "proxy", "monitor", "monitorText", "home"});
    return texts;
}

const Texts& home_texts() {
    static const Texts texts(
        "home_texts.json", page_files::home_texts_json,
        {"title",          "install",      "tryHeading",    "trayOn",     "trayOff",          "language",
         "chooseLanguage", "shortcutSet",  "shortcutClear", "loginOn",    "loginOff",         "loginAsk",
         "checkNow",       "updateWindow", "autoCheck",     "notify",     "notificationBody", "exportFile",
         "download",       "dialog",       "dialogText",    "outsideLink"});
    return texts;
}

const Texts& answer_texts() {
    static const Texts texts(
        "answer_texts.json", page_files::answer_texts_json,
        {"asking",          "noBridge", "failed",    "trayShown", "trayHidden", "languageSet", "shortcutSet",
         "shortcutCleared", "loginOn",  "loginOff",  "notified",  "exported",   "notExported", "confirmed",
         "cancelled",       "upToDate", "available", "checked",   "windowOpen", "autoOn",      "autoOff"});
    return texts;
}

}  // namespace lumovane::demo
