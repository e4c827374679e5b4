#pragma once
// Loading of the public conformance data shared by the URL tests.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "tests/support/files.h"

namespace url_test {

inline std::string testdata_path(const std::string& relative) {
    return std::string(LUMOVANE_TESTDATA_DIR) + "/" + relative;
}

using test_support::read_file;

// The JSON reader refuses lone UTF-16 surrogates in "\u" escapes, which some
// data files use on purpose (JavaScript strings may hold them). Each such
// escape is replaced with "\ufffd", the code point a USVString conversion
// gives it; cases that depend on a lone surrogate therefore see U+FFFD.
inline std::string replace_lone_surrogate_escapes(const std::string& text) {
    auto hex_at = [&](size_t i, unsigned& value) {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return false;
        value = 0;
        for (size_t k = i + 2; k < i + 6; ++k) {
            const char c = text[k];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else return false;
            value = value * 16 + digit;
        }
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // An escaped backslash is copied whole so that "\\u" is never misread.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            i += 2;
            continue;
        }
        unsigned value = 0;
        if (hex_at(i, value) && value >= 0xD800 && value <= 0xDFFF) {
            unsigned low = 0;
            if (value <= 0xDBFF && hex_at(i + 6, low) && low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\ufffd";
                i += 6;
            }
            continue;
        }
        out += text[i++];
    }
    return out;
}

inline platform::json::Value load_json(const std::string& relative) {
    auto data = platform::json::parse(replace_lone_surrogate_escapes(read_file(testdata_path(relative))));
    EXPECT_TRUE(data.ok()) << relative << ": " << data.error();
    return data.ok() ? std::move(data).value() : platform::json::Value();
}

// A string of the data; anything else is a failure (and gives "").
inline std::string text(const platform::json::Value& value) {
    if (const std::string* s = value.as_string()) return *s;
    ADD_FAILURE() << "not a string: " << platform::json::write_compact(value);
    return {};
}

// A value as 7-bit JSON text, for messages and the list of exceptions.
inline std::string escaped(const platform::json::Value& value) {
    return platform::json::write_compact(value, platform::json::Escaping::Ascii);
}

}  // namespace url_test
