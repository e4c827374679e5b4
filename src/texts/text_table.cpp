/*
 * Turns a JSON text into one map of keys to texts per locale and answers lookups from those maps.
 * Parsing stops at the first mismatch with an error, which the built-in variants turn into the end
 * of the process. A parsed table therefore holds the same keys in each locale, and a lookup of any
 * other key is fatal as well.
 */
#include "src/texts/text_table.h"

#include <cstdlib>

#include "platform/core/stderr_line.h"
#include "platform/json/json_reader.h"

namespace lumovane {
namespace {

[[noreturn]] void fatal(std::string_view what) {
    platform::write_stderr_line(std::string("fatal: ").append(what));
    std::abort();
}

}  // namespace

platform::Result<TextTable> TextTable::parse(std::string_view json_text, std::span<const std::string_view> keys) {
    const auto doc = platform::json::parse(json_text);
    if (!doc.ok()) return platform::make_error("text table is not JSON: " + doc.error());
    if (!doc->is_object()) return platform::make_error("text table is not a JSON object");
    // This count, together with finding each code below, leaves no room for an unknown locale.
    if (doc->size() != kPageLocaleCodes.size())
        return platform::make_error("text table must hold exactly the nine locales");
    TextTable table;
    for (size_t row = 0; row < kPageLocaleCodes.size(); ++row) {
        const std::string code(kPageLocaleCodes[row]);
        const platform::json::Value* locale = doc->find(code);
        if (locale == nullptr || !locale->is_object())
            return platform::make_error("text table lacks the locale " + code);
        for (const std::string_view key : keys) {
            const platform::json::Value* entry = locale->find(key);
            if (entry == nullptr || !entry->is_string())
                return platform::make_error("text table lacks " + std::string(key) + " for " + code);
            // Row n holds the texts of code n, the order text() relies on when it uses a Locale as
            // an index.
            table.rows_[row].emplace(std::string(key), *entry->as_string());
        }
        // Each listed key was found, so a different count means extra members: two keys against
        // three members fail here.
        if (locale->size() != keys.size())
            return platform::make_error("text table has unknown keys for " + code);
    }
    return table;
}

TextTable TextTable::parse_builtin(std::string_view json_text, std::span<const std::string_view> keys) {
    auto table = parse(json_text, keys);
    if (!table.ok()) fatal("built-in page text table: " + table.error());
    return std::move(table).value();
}

TextTable TextTable::parse_builtin(std::string_view json_text, std::initializer_list<std::string_view> keys) {
    return parse_builtin(json_text, std::span<const std::string_view>(keys.begin(), keys.size()));
}

const std::string& TextTable::text(Locale locale, std::string_view key) const {
    const auto index = static_cast<size_t>(locale);
    // The reference returned below points into this row, so it must not outlive the table.
    const auto& row = rows_[index < rows_.size() ? index : 0];
    const auto entry = row.find(key);
    if (entry == row.end()) fatal("page text key not in its table: " + std::string(key));
    return entry->second;
}

}  // namespace lumovane
