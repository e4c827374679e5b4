// Every localized text of the tray, the updater, the shared message table,
// the local data reset and the export dialog, as the program hands it out, against the recorded expected texts. The
// record was written from the earlier built-in tables, so a text that changes
// by a single byte, a form chosen for the wrong count or a locale that reads
// another's row fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/json_reader.h"
#include "src/commands/export_file.h"
#include "src/commands/local_data_reset.h"
#include "src/settings/runtime_config.h"
#include "src/texts/shared_messages.h"
#include "src/tray/tray_page.h"
#include "src/tray/tray_texts.h"
#include "src/updater/update_texts.h"
#include "tests/support/files.h"
#include "tests/support/locales.h"

namespace {

using namespace lumovane;

// The counts that reach every form: none, the singular, and several.
constexpr std::uint64_t kCounts[] = {0, 1, 2, 7, 21};

// The text between `open` and the next `close` in a page, empty when absent.
std::string between(const std::string& page, std::string_view open, std::string_view close) {
    const std::size_t start = page.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = page.find(close, start + open.size());
    return end == std::string::npos ? std::string() : page.substr(start + open.size(), end - start - open.size());
}

// Markup's text as it reads: the five character references the pages write
// (platform/core/html_escape.h) turned back into their characters.
std::string read_as_text(std::string markup) {
    constexpr std::pair<std::string_view, std::string_view> kReferences[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [reference, character] : kReferences) {
        for (std::size_t at = markup.find(reference); at != std::string::npos;
             at = markup.find(reference, at + character.size()))
            markup.replace(at, reference.size(), character);
    }
    return markup;
}

std::map<std::string, std::string> every_text() {
    std::map<std::string, std::string> texts;
    for (const Locale locale : test_support::kAllLocales) {
        const std::string code(locale_name(locale));
        auto put = [&](const std::string& name, std::string_view text) {
            texts.emplace(code + "/" + name, std::string(text));
        };
        for (int row = 0; row <= static_cast<int>(TrayStatusLabel::Error); ++row)
            put("tray_status_label/" + std::to_string(row),
                tray_status_label_text(static_cast<TrayStatusLabel>(row), locale));
        const std::string page = render_tray_page(TrayStatus(TrayStatusSnapshot{}), locale);
        put("tray_page/title", read_as_text(between(page, "<title>", "</title>")));
        put("tray_page/menu_label", read_as_text(between(page, "class=\"terminal-tray-menu\" aria-label=\"", "\"")));
        put("tray_page/window_title", tray_window_title(locale));
        const auto entries = tray_primary_entries(locale);
        for (const TrayPrimaryEntry& entry : entries) put("tray_page/entry/" + std::string(entry.action_id), entry.label);
        put("tray_page/primary_links", primary_action_links(entries, locale));
        put("tray_clean_start/on", tray_clean_start_word(true, locale));
        put("tray_clean_start/off", tray_clean_start_word(false, locale));
        for (int row = 0; row <= static_cast<int>(TrayBodyText::EmptyProxiesNote); ++row)
            put("tray_body/" + std::to_string(row), tray_body_text(static_cast<TrayBodyText>(row), locale));
        for (const std::uint64_t count : kCounts) {
            const std::string n = std::to_string(count);
            put("tray_connections_overflow/" + n, tray_connections_overflow_text(count, locale));
            put("tray_proxies_overflow/" + n, tray_proxies_overflow_text(count, locale));
            put("tray_client_count_long/" + n, tray_client_count_long_text(count, locale));
            put("tray_client_count_short/" + n, tray_client_count_short_text(count, locale));
        }
        for (std::size_t row = 0; row < kSharedMessageRows; ++row)
            put("shared_message/" + std::to_string(row), shared_message(static_cast<SharedMessage>(row), locale));
        for (const char* id : {"tray.action.open-connections", "tray.action.open-proxy", "tray.action.open-monitor"})
            put(std::string("tray_action_title/") + id, tray_action_title(id, locale));
        put("update_generic_failure", localized_generic_update_failure(locale));
        const struct {
            const char* name;
            platform::Error error;
        } errors[] = {
            {"already_running", update_error::already_running()},
            {"canceled", update_error::canceled()},
            {"nothing_to_install", update_error::nothing_to_install()},
            {"changed", update_error::changed("1.7.0")},
            {"install_failed", update_error::install_failed("1.7.0", "disk full")},
            {"local_runtime_only", update_error::local_runtime_only(Locale::En)},
            {"updater_unavailable", update_error::updater_unavailable(Locale::En)},
        };
        for (const auto& e : errors) put(std::string("update_error/") + e.name, localized_update_error_message(e.error, locale));
        for (int row = 0; row <= static_cast<int>(ResetText::StopFailed); ++row)
            put("reset_text/" + std::to_string(row), reset_text(static_cast<ResetText>(row), locale));
        // Both shapes of the failure text: the data in place, and the data
        // left at a backup, which adds its path and the advice not to retry.
        put("reset_failure_text/in_place", reset_failure_text({ResetData::InPlace, "m", {}}, locale));
        put("reset_failure_text/archived", reset_failure_text({ResetData::Archived, "m", "/d/b"}, locale));
        put("export_filter_name", export_filter_name(locale));
    }
    return texts;
}

std::map<std::string, std::string> recorded_texts() {
    auto doc = platform::json::parse(
        test_support::read_file(std::string(LUMOVANE_SOURCE_DIR) + "/tests/data/texts/localized_texts.json"));
    std::map<std::string, std::string> texts;
    if (!doc.ok() || !doc->is_object()) {
        ADD_FAILURE() << "the recorded texts do not read as a JSON object";
        return texts;
    }
    for (const platform::json::Member& member : *doc->as_object()) {
        const std::string* text = member.value.as_string();
        EXPECT_NE(text, nullptr) << member.key;
        if (text != nullptr) texts.emplace(member.key, *text);
    }
    return texts;
}

TEST(LocalizedTexts, EveryTextInEveryLocaleIsTheRecordedOne) {
    const std::map<std::string, std::string> shown = every_text();
    const std::map<std::string, std::string> recorded = recorded_texts();
    ASSERT_FALSE(recorded.empty());
    for (const auto& [name, text] : recorded) {
        const auto it = shown.find(name);
        if (it == shown.end()) {
            ADD_FAILURE() << name << " is no longer shown";
            continue;
        }
        EXPECT_EQ(it->second, text) << name;
    }
    for (const auto& [name, text] : shown) EXPECT_TRUE(recorded.contains(name)) << name << " is not recorded";
}

}  // namespace
