/*
 * Builds small JSON text tables and feeds them to the table parser, which has two entry points:
 * one returns an error the caller can read, the other ends the process. One helper makes a
 * complete set of rows and another joins rows into a document, so each bad case differs from a
 * good table in one respect. Lookups after a good parse show which locale's row was used.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/texts/text_table.h"

namespace {

using namespace lumovane;

// A table whose rows are given as JSON member lists: `rows[i]` is the body
// of locale i's object, and a tenth row is a locale the shell does not know.
std::string table_of(const std::vector<std::string>& rows) {
    std::string out = "{";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ",";
        // The position of a row decides its locale, so a list one row longer than the known codes
        // gets pt-PT as its last key.
        const std::string code(i < kPageLocaleCodes.size() ? kPageLocaleCodes[i] : "pt-PT");
        out += "\"" + code + "\":{" + rows[i] + "}";
    }
    return out + "}";
}

std::vector<std::string> complete_rows() {
    std::vector<std::string> rows;
    // The number in each text tells the lookups which row answered: row 3 holds "text 3".
    for (size_t i = 0; i < kPageLocaleCodes.size(); ++i) rows.push_back("\"t\":\"text " + std::to_string(i) + "\"");
    return rows;
}

TEST(TextTableTest, LocaleCodesFollowTheLocaleEnumeration) {
    // A row is found by the number of its locale, so the two orders must agree or texts would
    // appear in the wrong language.
    for (size_t i = 0; i < kLocaleCount; ++i) EXPECT_EQ(kPageLocaleCodes[i], locale_name(static_cast<Locale>(i)));
}

TEST(TextTableTest, ParsesCompleteTablesOnly) {
    const std::string complete = table_of(complete_rows());
    const std::string_view keys[] = {"t"};
    auto table = TextTable::parse(complete, keys);
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table->text(Locale::Ko, "t"), "text 3");
    // A locale value outside the enumeration falls back to row 0 instead of reading past the
    // table.
    EXPECT_EQ(table->text(static_cast<Locale>(42), "t"), "text 0");

    const std::string_view more_keys[] = {"t", "u"};
    EXPECT_FALSE(TextTable::parse(complete, more_keys).ok());
    EXPECT_FALSE(TextTable::parse("{\"en\":{\"t\":\"x\"}}", keys).ok());
    EXPECT_FALSE(TextTable::parse("not json", keys).ok());
    EXPECT_FALSE(TextTable::parse(complete, std::span<const std::string_view>()).ok())
        << "an unknown key is an error";
}

TEST(TextTableTest, ALocaleThatDiffersFromTheOthersIsAnError) {
    struct Case {
        const char* what;
        std::string json;
        std::string error;
    };
    // Replaces one row of a complete table, so the error can come from that locale alone. Indexes
    // 6, 8 and 2 are pt-BR, it and ja.
    auto with_row = [](size_t locale, std::string row) {
        auto rows = complete_rows();
        rows[locale] = std::move(row);
        return table_of(rows);
    };
    auto rows_without_last = complete_rows();
    rows_without_last.pop_back();
    auto rows_with_tenth = complete_rows();
    rows_with_tenth.push_back("\"t\":\"x\"");
    const Case cases[] = {
        {"a key missing in one locale", with_row(6, ""), "text table lacks t for pt-BR"},
        {"a key that is no string", with_row(8, "\"t\":1"), "text table lacks t for it"},
        {"an extra key in one locale", with_row(2, "\"t\":\"x\",\"u\":\"y\""), "text table has unknown keys for ja"},
        {"a locale missing", table_of(rows_without_last), "text table must hold exactly the nine locales"},
        {"a locale too many", table_of(rows_with_tenth), "text table must hold exactly the nine locales"},
        {"a locale that is no object",
         "{\"en\":{\"t\":\"a\"},\"zh\":{\"t\":\"a\"},\"ja\":{\"t\":\"a\"},\"ko\":{\"t\":\"a\"},\"de\":{\"t\":\"a\"},"
         "\"es\":{\"t\":\"a\"},\"pt-BR\":{\"t\":\"a\"},\"fr\":\"a\",\"it\":{\"t\":\"a\"}}",
         "text table lacks the locale fr"},
        {"an array", "[]", "text table is not a JSON object"},
    };
    const std::string_view keys[] = {"t"};
    for (const Case& c : cases) {
        const auto table = TextTable::parse(c.json, keys);
        // Stops here if the parse succeeded, since there would be no error text to compare.
        ASSERT_FALSE(table.ok()) << c.what;
        EXPECT_EQ(table.error(), c.error) << c.what;
    }
}

TEST(TextTableDeathTest, ABrokenBuiltInTableOrAnUnknownKeyEndsTheProcess) {
    const std::string complete = table_of(complete_rows());
    // The statement runs in a child process, so the test goes on after it. All nine rows lack u,
    // and the message names the first, en.
    EXPECT_DEATH(TextTable::parse_builtin(complete, {"t", "u"}), "built-in page text table: text table lacks u for en");
    const TextTable table = TextTable::parse_builtin(complete, {"t"});
    EXPECT_DEATH((void)table.text(Locale::En, "u"), "page text key not in its table: u");
}

}  // namespace
