// The software update page and its scheme without a display: which requests
// are answered and how, the page per language, and the window's caller check.

#include <gtest/gtest.h>

#include <regex>

#include "platform/core/html_escape.h"
#include "platform/json/json_reader.h"
#include "platform/url/url.h"
#include "src/updater/update_page.h"
#include "tests/updater/updater_test_support.h"

namespace lumovane {
namespace {

using platform::html_escape;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The expected headers are compared as whole ordered lists, so an extra, missing or reordered
// header fails as surely as a wrong value.
const Headers kPageHeaders = {{"Content-Type", "text/html; charset=utf-8"},
                              {"Cache-Control", "no-store"},
                              {"Content-Security-Policy", std::string(kUpdatePageContentSecurityPolicy)}};
const Headers kIconHeaders = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
const Headers kNotFoundHeaders = {{"Content-Type", "text/plain; charset=utf-8"}};

// Reads four bytes, most significant first, the order PNG uses for its integers: 00 00 02 00 gives
// 2 * 256 = 512. The cast to unsigned char keeps a byte of 0x80 or more from sign-extending over
// the higher bits. The caller must make sure that four bytes exist from `at` on.
uint32_t big_endian_at(std::string_view bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Label, method and URI must all match. A wrong window label or a lower-case method gets the same
// plain 404 as an unknown path, so the answer does not tell which part was refused. The page rows
// expect English, the language used when no settings are stored.
TEST(UpdateScheme, AnswersOnlyTheWindowsPageAndIcon) {
    testing::TempDataHome home;
    enum Want { page, icon, missing };
    // Two URL forms reach the page: the custom scheme with host localhost, and http with the
    // scheme's name as a subdomain of localhost. The page rows with ports 4711 and 9 show that a
    // port makes no difference, while a query (even an empty one after `?`), a fragment or a
    // trailing slash does.
    struct {
        const char* label;
        const char* method;
        const char* uri;
        Want want;
    } cases[] = {
        {"desktop-updater", "GET", "lumovane-update://localhost/software-update", page},
        {"desktop-updater", "GET", "http://lumovane-update.localhost:4711/software-update", page},
        {"desktop-updater", "GET", "lumovane-update://localhost:9/software-update", page},
        {"desktop-updater", "GET", "lumovane-update://localhost/app-icon.png", icon},
        {"desktop-updater", "GET", "http://lumovane-update.localhost/app-icon.png", icon},
        {"desktop-updater", "GET", "http://lumovane-update.localhost:4711/software-update?lang=de", missing},
        {"desktop-updater", "GET", "lumovane-update://localhost/software-update?", missing},
        {"desktop-updater", "GET", "lumovane-update://localhost/software-update#top", missing},
        {"desktop-updater", "GET", "http://localhost/software-update", missing},
        {"desktop-updater", "GET", "https://lumovane-update.localhost/software-update", missing},
        {"desktop-updater", "GET", "lumovane-update://other/software-update", missing},
        {"desktop-updater", "GET", "lumovane-tray://localhost/software-update", missing},
        {"desktop-updater", "GET", "lumovane-update://localhost/software-update/", missing},
        {"desktop-updater", "GET", "lumovane-update://localhost/", missing},
        {"desktop-updater", "GET", "/software-update", missing},
        {"desktop-updater", "POST", "lumovane-update://localhost/software-update", missing},
        {"desktop-updater", "get", "lumovane-update://localhost/app-icon.png", missing},
        {"main", "GET", "lumovane-update://localhost/software-update", missing},
        {"tray-panel", "GET", "lumovane-update://localhost/app-icon.png", missing},
        {"desktop-updater-2", "GET", "lumovane-update://localhost/software-update", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.method + " " + c.uri);
        const platform::HttpResponse answer = answer_update_request(c.label, c.method, c.uri);
        switch (c.want) {
            case page:
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.headers, kPageHeaders);
                EXPECT_TRUE(answer.body.starts_with("<!DOCTYPE html>\n<html lang=\"en\">"));
                break;
            case icon:
                EXPECT_EQ(answer.status, 200);
                EXPECT_EQ(answer.headers, kIconHeaders);
                // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk (4 length, 4 type,
                // 13 data, 4 checksum), 33 bytes together. Asserting a longer body first keeps the
                // fixed offsets below in range: width at 16, height at 20, bit depth at 24, colour
                // type at 25.
                ASSERT_GT(answer.body.size(), 33u);
                // The signature holds no zero byte, so comparing with a C string covers all eight
                // bytes.
                EXPECT_EQ(answer.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
                EXPECT_EQ(answer.body.substr(12, 4), "IHDR");
                EXPECT_EQ(big_endian_at(answer.body, 16), 512u);
                EXPECT_EQ(big_endian_at(answer.body, 20), 512u);
                EXPECT_EQ(answer.body[24], 8);  // bit depth
                EXPECT_EQ(answer.body[25], 6);  // RGBA
                break;
            case missing:
                EXPECT_EQ(answer.status, 404);
                EXPECT_EQ(answer.headers, kNotFoundHeaders);
                EXPECT_EQ(answer.body, "Not found");
                break;
        }
    }
}

// The texts object a page carries, read back.
platform::json::Value texts_in(const std::string& page) {
    // The page's script assigns the texts as one object literal, and the slice from behind this
    // marker to the first semicolon and newline must parse as JSON. JSON escapes newlines inside
    // strings, so a text cannot end the slice early.
    const std::string marker = "const copy = ";
    const auto at = page.find(marker);
    // EXPECT is used here because ASSERT returns without a value and so works only in functions
    // returning void.
    EXPECT_NE(at, std::string::npos);
    const auto end = page.find(";\n", at);
    auto value = platform::json::parse(page.substr(at + marker.size(), end - at - marker.size()));
    EXPECT_TRUE(value.ok());
    return value.ok() ? *value : platform::json::Value();
}

// Each row changes the settings file and asks for the page again within one process, so a language
// remembered from an earlier row would fail the next one.
TEST(UpdateScheme, ThePageSpeaksTheStoredLanguage) {
    testing::TempDataHome home;
    struct {
        const char* settings;  // a locale, or the whole file when it starts with "{"; nothing: no file
        const char* lang;
        const char* title;
        const char* up_to_date;
    } cases[] = {
        {nullptr, "en", "Lumovane Software Update", "You’re up to date!"},
        {"ja", "ja", "Lumovane ソフトウェアアップデート", "最新の状態です！"},
        {"pt-BR", "pt-BR", "Atualização de software Lumovane", "Você está atualizado!"},
        {"fr", "fr", "Mise à jour du logiciel Lumovane", "Vous êtes à jour\u00a0!"},
        {"de", "de", "Lumovane Software-Update", "Lumovane ist auf dem neuesten Stand!"},
        // An unreadable file still gives a page, in English.
        {"{not json", "en", "Lumovane Software Update", "You’re up to date!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings ? c.settings : "no settings");
        // Removed before each row so that the null row really runs without a file. For a file that
        // is not there, remove returns false and does not throw.
        std::filesystem::remove(home.settings_file());
        // The first character picks the form: `{not json` is written as it stands, while `ja` is
        // wrapped in a settings file with that locale.
        if (c.settings)
            home.write_settings(c.settings[0] == '{' ? std::string(c.settings) : testing::settings_with_locale(c.settings));
        const platform::HttpResponse answer =
            answer_update_request("desktop-updater", "GET", "lumovane-update://localhost/software-update");
        ASSERT_EQ(answer.status, 200);
        const std::string& page = answer.body;
        EXPECT_NE(page.find("<html lang=\"" + std::string(c.lang) + "\">"), std::string::npos);
        EXPECT_NE(page.find("<title>" + std::string(c.title) + "</title>"), std::string::npos);
        const platform::json::Value texts = texts_in(page);
        ASSERT_TRUE(texts.is_object());
        EXPECT_EQ(*texts.get("title").as_string(), c.title);
        // The French text has a no-break space before its exclamation mark; an ordinary space
        // there would fail.
        EXPECT_EQ(*texts.get("upToDate").as_string(), c.up_to_date);
        // Everything was filled: no placeholder or include marker is left.
        EXPECT_FALSE(std::regex_search(page, std::regex(R"(\{[0-9]+\}|@[a-z_]+@)")));
    }
}

// Holds three sources of the same texts against each other for each locale: the key list, the
// serialized JSON and the rendered page. Members are matched by position, so a changed order fails
// too.
TEST(UpdateScheme, TextsInEveryLanguageInTheirOrder) {
    const auto keys = update_window_text_keys();
    ASSERT_EQ(keys.size(), 27u);
    // The locales are reached by casting 0 to 8, which relies on the enum being numbered without
    // gaps from zero. A locale with the value 9 would go untested until this bound is raised.
    for (int index = 0; index < 9; ++index) {
        const auto locale = static_cast<Locale>(index);
        SCOPED_TRACE(index);
        auto texts = platform::json::parse(serialize_update_window_texts(locale));
        ASSERT_TRUE(texts.ok());
        const auto* members = texts->as_object();
        ASSERT_TRUE(members);
        // Equal sizes are asserted before the loop, which keeps `keys[i]` in range and rules out a
        // missing or added key.
        ASSERT_EQ(members->size(), keys.size());
        std::size_t i = 0;
        for (const auto& [key, value, position] : *members) {
            EXPECT_EQ(key, keys[i]);
            // Asserted, not just expected, because the next line dereferences the result; the key
            // in the message tells which text failed.
            ASSERT_TRUE(value.as_string()) << key;
            EXPECT_FALSE(value.as_string()->empty()) << key;
            ++i;
        }
        // The progress label is escaped into an attribute; the two texts
        // written raw carry no markup characters.
        const std::string page = render_update_page(locale);
        EXPECT_NE(page.find("aria-label=\"" + html_escape(update_window_text(locale, "progress")) + "\""),
                  std::string::npos);
        for (std::string_view key : {"title", "progress"})
            EXPECT_EQ(update_window_text(locale, key).find_first_of("<>&\""), std::string::npos) << key;
    }
    // These wordings are spelled out because the loop compares the functions only with each other
    // and would still pass if two languages had swapped their texts.
    EXPECT_EQ(update_window_title(Locale::It), "Lumovane Aggiornamento software");
    EXPECT_EQ(update_window_text(Locale::It, "progress"), "Avanzamento dell’aggiornamento");
}

}  // namespace
}  // namespace lumovane
