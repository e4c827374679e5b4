#include "platform/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/core/utf8.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace platform::url {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The UTS #46 processor of the URL Standard's domain to ASCII with beStrict
// false. ICU's instance is immutable and may be shared between threads.
const UIDNA* uts46() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UIDNA* idna = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

// ICU reports CheckHyphens and VerifyDnsLength failures among its errors;
// with beStrict false the URL Standard sets both options to false.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain is only lower-cased: the URL Standard keeps ASCII labels
// as they are even when they are not valid Punycode ("xn--pokxncvks").
bool needs_uts46(std::string_view domain) {
    for (unsigned char c : domain) {
        if (c >= 0x80) return true;
    }
    return false;
}

// The IPv4 number parser: nullopt for failure; values saturate far above
// 2^32 so that huge inputs stay failures of the range checks.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        if (radix == 16) {
            if (!ascii::is_hex_digit(c)) return std::nullopt;
            digit = static_cast<unsigned>(hex_value(c));
        } else {
            if (!ascii::is_digit(c)) return std::nullopt;
            digit = c - '0';
            if (digit >= radix) return std::nullopt;
        }
        value = value * radix + digit;
        if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
    }
    return value;
}

Result<std::string> parse_ipv4(std::string_view input) {
    if (input.ends_with('.') && input.size() > 1) input.remove_suffix(1);
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == 4) return make_error(ParseFailure::invalid_ipv4, "an IPv4 address has more than four parts");
        const auto number = parse_ipv4_number(part);
        if (!number) return make_error(ParseFailure::invalid_ipv4, "an IPv4 address part is not a number");
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return make_error(ParseFailure::invalid_ipv4, "an IPv4 address part exceeds 255");
    }
    const uint64_t last = numbers[count - 1];
    if (last >= (uint64_t{1} << (8 * (5 - count)))) return make_error(ParseFailure::invalid_ipv4, "an IPv4 address exceeds its range");
    uint64_t ipv4 = last;
    for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));

    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((ipv4 >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed.
    int compress = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        const uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out += kHex[digit];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
    for (unsigned char c : input) {
        if (is_forbidden_host_code_point(c)) return make_error(ParseFailure::forbidden_code_point, "the host contains a forbidden code point");
    }
    return percent_encode(input, EncodeSet::c0_control);
}

// True when the domain's last label is a number; the IPv4 parser then decides.
bool ends_in_a_number(std::string_view domain) {
    std::string_view rest = domain;
    if (rest.ends_with('.')) {
        if (rest.size() == 1) return false;
        rest.remove_suffix(1);
    }
    const size_t dot = rest.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (unsigned char c : last) all_digits = all_digits && ascii::is_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// The IPv6 parser, given the text between the brackets; yields the
// serialization with its brackets.
Result<std::string> parse_ipv6(std::string_view input) {
    std::array<uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    size_t pointer = 0;
    const size_t n = input.size();
    auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return make_error(ParseFailure::invalid_ipv6, "an IPv6 address begins with a single ':'");
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8) return make_error(ParseFailure::invalid_ipv6, "an IPv6 address has too many pieces");
        if (at(pointer) == ':') {
            if (compress != -1) return make_error(ParseFailure::invalid_ipv6, "an IPv6 address has more than one '::'");
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(pointer) != -1 && ascii::is_hex_digit(static_cast<unsigned char>(at(pointer)))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(pointer))));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address is empty");
            pointer -= static_cast<size_t>(length);
            if (piece_index > 6) return make_error(ParseFailure::invalid_ipv6, "an IPv6 address has too many pieces for its IPv4 part");
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address is malformed");
                    }
                }
                if (at(pointer) == -1 || !ascii::is_digit(static_cast<unsigned char>(at(pointer)))) {
                    return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address is malformed");
                }
                while (at(pointer) != -1 && ascii::is_digit(static_cast<unsigned char>(at(pointer)))) {
                    const int number = at(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address has a leading zero");
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address exceeds 255");
                    ++pointer;
                }
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return make_error(ParseFailure::invalid_ipv6, "an IPv4 part of an IPv6 address is too short");
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1) return make_error(ParseFailure::invalid_ipv6, "an IPv6 address ends in ':'");
        } else if (at(pointer) != -1) {
            return make_error(ParseFailure::invalid_ipv6, "an IPv6 address contains an invalid code point");
        }
        address[piece_index] = static_cast<uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return make_error(ParseFailure::invalid_ipv6, "an IPv6 address has too few pieces");
    }
    return serialize_ipv6(address);
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (!needs_uts46(domain)) {
        result.assign(domain);
        for (char& c : result) c = ascii::to_lower(c);
    } else {
        const UIDNA* idna = uts46();
        if (idna == nullptr) return make_error(ParseFailure::invalid_domain, "IDNA processing is not available");
        const std::string input = utf8::make_valid(domain);
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        result.resize(input.size() * 4 + 64);
        int32_t length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                                result.data(), static_cast<int32_t>(result.size()), &info,
                                                &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            info = UIDNA_INFO_INITIALIZER;
            result.resize(static_cast<size_t>(length));
            length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                            result.data(), static_cast<int32_t>(result.size()), &info,
                                            &status);
        }
        if (U_FAILURE(status)) return make_error(ParseFailure::invalid_domain, "the domain cannot be converted to ASCII");
        if ((info.errors & ~kIgnoredIdnaErrors) != 0) return make_error(ParseFailure::invalid_domain, "the domain is not a valid IDNA name");
        result.resize(static_cast<size_t>(length));
    }
    if (result.empty()) return make_error(ParseFailure::empty_host, "the domain is empty");
    for (unsigned char c : result) {
        if (is_forbidden_domain_code_point(c)) return make_error(ParseFailure::forbidden_code_point, "the domain contains a forbidden code point");
    }
    return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return make_error(ParseFailure::invalid_ipv6, "an IPv6 address lacks its ']'");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string ascii_domain;
    if (input.find('%') == std::string_view::npos && utf8::is_valid(input)) {
        ascii_domain = TRY(domain_to_ascii(input));
    } else {
        ascii_domain = TRY(domain_to_ascii(utf8::make_valid(percent_decode(input))));
    }
    if (ends_in_a_number(ascii_domain)) return parse_ipv4(ascii_domain);
    return ascii_domain;
}

}  // namespace platform::url
