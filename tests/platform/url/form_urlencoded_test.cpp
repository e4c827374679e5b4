#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace {

using platform::url::FormPairs;

TEST(FormUrlencoded, Parse) {
    struct {
        const char* input;
        FormPairs expected;
    } cases[] = {
        {"", {}},
        {"a=b", {{"a", "b"}}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"&&a&b=&=c&", {{"a", ""}, {"b", ""}, {"", "c"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%61=%zz%2", {{"a", "%zz%2"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%2B=%26%3D", {{"+", "&="}}},
        {"k=%E2%82%AC", {{"k", "\xE2\x82\xAC"}}},
        {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(platform::url::parse_form_urlencoded(c.input), c.expected);
    }
}

TEST(FormUrlencoded, Serialize) {
    struct {
        FormPairs pairs;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{{"a", "b"}}, "a=b"},
        {{{"", ""}}, "="},
        {{{"a b", "c+d"}, {"e", "&="}}, "a+b=c%2Bd&e=%26%3D"},
        {{{"*-._", "!'()~"}}, "*-._=%21%27%28%29%7E"},
        {{{"\xE2\x82\xAC", "\xFF"}}, "%E2%82%AC=%EF%BF%BD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(platform::url::serialize_form_urlencoded(c.pairs), c.expected);
    }
}

TEST(FormUrlencoded, RoundTrip) {
    const FormPairs pairs = {{"redirect_uri", "http://127.0.0.1:43123/cb?x=1&y=2"}, {"state", "a b+c"}};
    EXPECT_EQ(platform::url::parse_form_urlencoded(platform::url::serialize_form_urlencoded(pairs)), pairs);
}

}  // namespace
