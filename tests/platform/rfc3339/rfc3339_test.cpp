#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/rfc3339/rfc3339.h"
#include "tests/support/files.h"

namespace {

namespace r = platform::rfc3339;

namespace json = platform::json;

// The suite's groups; a failure (and no groups) when the file does not parse.
json::Value::Array load(const std::string& name) {
    auto data = json::parse(test_support::read_file(std::string(LUMOVANE_TESTDATA_DIR) + "/rfc3339/" + name));
    EXPECT_TRUE(data.ok() && data->is_array()) << name << ": " << (data.ok() ? "not an array" : data.error());
    return data.ok() && data->is_array() ? *data->as_array() : json::Value::Array{};
}

TEST(Rfc3339, ConformanceCases) {
    struct Suite {
        const char* file;
        std::function<bool(std::string_view)> accepts;
    };
    const Suite suites[] = {
        {"date-time.json", [](std::string_view t) { return r::parse_date_time(t).ok(); }},
        {"date.json", [](std::string_view t) { return r::parse_full_date(t).ok(); }},
        {"time.json", [](std::string_view t) { return r::parse_full_time(t).ok(); }},
    };
    for (const auto& suite : suites) {
        size_t strings = 0;
        for (const json::Value& group : load(suite.file)) {
            const json::Value::Array* tests = group.get("tests").as_array();
            ASSERT_NE(tests, nullptr) << suite.file << ": " << json::write_compact(group);
            for (const json::Value& test : *tests) {
                const std::string* text = test.get("data").as_string();
                if (text == nullptr) continue;
                ++strings;
                const bool* valid = test.get("valid").as_bool();
                ASSERT_NE(valid, nullptr) << suite.file << ": " << json::write_compact(test);
                EXPECT_EQ(suite.accepts(*text), *valid)
                    << suite.file << ": '" << *text << "' (" << json::write_compact(test.get("description")) << ")";
            }
        }
        EXPECT_GT(strings, 20u) << suite.file;
    }
}

TEST(Rfc3339, InstantsAndFields) {
    struct {
        const char* text;
        int64_t unix_seconds;
        uint32_t nanosecond;
        int offset_minutes;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0, 0},
        {"1990-12-31T15:59:50.123-08:00", 662688000 - 10, 123000000, -480},
        {"1937-01-01T12:00:27.87+00:20", -1041337173, 870000000, 20},
        {"1998-12-31T23:59:60Z", 915148800, 0, 0},
        {"1998-12-31T15:59:60.123-08:00", 915148800, 123000000, -480},
        {"1985-04-12T00:59:59.999999999999999Z", 482115599, 999999999, 0},
        {"2000-02-29T12:00:00z", 951825600, 0, 0},
        {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0, 0},
        {"2024-06-01T00:00:00-00:00", 1717200000, 0, 0},
    };
    for (const auto& c : cases) {
        auto parsed = r::parse_date_time(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->unix_seconds(), c.unix_seconds) << c.text;
        EXPECT_EQ(parsed->nanosecond(), c.nanosecond) << c.text;
        EXPECT_EQ(parsed->time.offset_minutes, c.offset_minutes) << c.text;
    }
    EXPECT_TRUE(r::parse_date_time("2024-06-01T00:00:00-00:00")->time.offset_unknown);
    EXPECT_FALSE(r::parse_date_time("2024-06-01T00:00:00+00:00")->time.offset_unknown);
}

TEST(Rfc3339, FormatUtc) {
    struct {
        int64_t unix_seconds;
        uint32_t nanosecond;
        const char* text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00Z"},
        {951782400, 0, "2000-02-29T00:00:00Z"},
        {-1, 0, "1969-12-31T23:59:59Z"},
        {1700000000, 500000000, "2023-11-14T22:13:20.5Z"},
        {1700000000, 1, "2023-11-14T22:13:20.000000001Z"},
        {-62167219200, 0, "0000-01-01T00:00:00Z"},
        {253402300799, 120000000, "9999-12-31T23:59:59.12Z"},
    };
    for (const auto& c : cases) {
        auto text = r::format_utc(c.unix_seconds, c.nanosecond);
        ASSERT_TRUE(text.ok()) << c.text;
        EXPECT_EQ(*text, c.text);
        auto back = r::parse_date_time(*text);
        ASSERT_TRUE(back.ok()) << *text;
        EXPECT_EQ(back->unix_seconds(), c.unix_seconds);
        EXPECT_EQ(back->nanosecond(), c.nanosecond);
    }
    EXPECT_FALSE(r::format_utc(-62167219201).ok());
    EXPECT_FALSE(r::format_utc(253402300800).ok());
    EXPECT_FALSE(r::format_utc(0, 1'000'000'000).ok());
}

TEST(Rfc3339, CivilDaysRoundTrip) {
    // Every day across leap and century years maps back to itself.
    int64_t first = r::days_from_civil(1899, 1, 1);
    int64_t last = r::days_from_civil(2401, 12, 31);
    for (int64_t day = first; day <= last; ++day) {
        r::FullDate date = r::civil_from_days(day);
        ASSERT_EQ(r::days_from_civil(date.year, date.month, date.day), day);
    }
    EXPECT_EQ(r::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(last - first + 1, 503 * 365 + 122);
}

}  // namespace
