// application/x-www-form-urlencoded, as the URL Standard parses and
// serializes it.

#include "platform/core/utf8.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace platform::url {
namespace {

std::string decode_form_text(std::string_view text) {
    std::string with_spaces(text);
    for (char& c : with_spaces) {
        if (c == '+') c = ' ';
    }
    return utf8::make_valid(percent_decode(with_spaces));
}

void append_form_encoded(std::string& out, std::string_view text) {
    const std::string valid = utf8::is_valid(text) ? std::string(text) : utf8::make_valid(text);
    for (char c : valid) {
        if (c == ' ') {
            out += '+';
        } else {
            percent_encode_append(out, static_cast<unsigned char>(c), EncodeSet::form_urlencoded);
        }
    }
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
    FormPairs pairs;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            const size_t equals = sequence.find('=');
            const std::string_view name = sequence.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
            pairs.emplace_back(decode_form_text(name), decode_form_text(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::string serialize_form_urlencoded(const FormPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        append_form_encoded(out, name);
        out += '=';
        append_form_encoded(out, value);
    }
    return out;
}

}  // namespace platform::url
