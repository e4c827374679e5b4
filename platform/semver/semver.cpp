/*
 * Parses a version into numbers and identifier lists, orders versions by precedence and writes
 * them back as text. parse cuts the suffixes off first, so that dots inside them are not taken for
 * those of the core, then checks each piece with the helpers above it. It also marks which
 * pre-release identifiers are numeric, and compare_identifiers relies on that mark and on the
 * refusal of leading zeroes. A Version filled in by hand has to keep both rules to sort correctly.
 */
#include "platform/semver/semver.h"

#include <algorithm>
#include <limits>

namespace platform::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view text) {
    // Empty text is not a number, so "1..3" fails in parse_core_number instead of reading as zero.
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// Cuts `text` at the first `separator`: what follows goes to `suffix`.
// False when there is no separator.
bool split_off_suffix(std::string_view& text, char separator, std::string_view& suffix) {
    // Without a separator both views stay as they were. An empty suffix still returns true, which
    // lets the caller refuse "1.0.0-".
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) return false;
    suffix = text.substr(at + 1);
    text = text.substr(0, at);
    return true;
}

Result<uint64_t> parse_core_number(std::string_view text, std::string_view what) {
    if (!all_digits(text)) return make_error("invalid " + std::string(what) + " version number");
    if (text.size() > 1 && text[0] == '0')
        return make_error(std::string(what) + " version number has a leading zero");
    uint64_t value = 0;
    for (char c : text) {
        auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With value
        // 1844674407370955161 the digit 5 still fits and gives the 64-bit maximum, while 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return make_error(std::string(what) + " version number is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Splits a dot-separated identifier list, refusing empty identifiers and
// characters outside [0-9A-Za-z-].
Result<std::vector<std::string_view>> split_identifiers(std::string_view text,
                                                        std::string_view what) {
    // The parts are views into `text` and last only as long as its characters do; parse copies
    // them into strings.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // Catches an empty list as well as a leading, trailing or doubled dot, because the loop
        // always looks at the piece after the last dot.
        if (part.empty()) return make_error("empty " + std::string(what) + " identifier");
        if (!std::all_of(part.begin(), part.end(), is_identifier_char))
            return make_error("invalid character in " + std::string(what) + " identifier");
        parts.push_back(part);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

std::weak_ordering compare_identifiers(const PreReleaseIdentifier& a,
                                       const PreReleaseIdentifier& b) {
    if (a.numeric != b.numeric)
        return a.numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    // With no leading zeroes, more digits mean a larger number: "9" sorts before "10". At equal
    // length, the text comparison below gives the numeric order, so nothing is converted and
    // nothing can overflow.
    if (a.numeric && a.text.size() != b.text.size())
        return a.text.size() <=> b.text.size();
    int c = a.text.compare(b.text);
    return c < 0 ? std::weak_ordering::less
                 : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

}  // namespace

// For a version that came from parse this gives back the parsed text exactly, as numbers have one
// accepted spelling and identifiers are stored as written.
std::string Version::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." +
                       std::to_string(patch);
    for (size_t i = 0; i < pre_release.size(); ++i) {
        text += i == 0 ? '-' : '.';
        text += pre_release[i].text;
    }
    for (size_t i = 0; i < build.size(); ++i) {
        text += i == 0 ? '+' : '.';
        text += build[i];
    }
    return text;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release ranks above any of its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    // The first differing identifier decides. If one list is the start of the other, the shorter
    // ranks lower: 1.0.0-alpha comes before 1.0.0-alpha.1.
    size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (size_t i = 0; i < common; ++i) {
        if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

// `==` follows precedence and skips build metadata, so that is compared separately: 1.0.0+1 and
// 1.0.0+2 are equal but not identical.
bool identical(const Version& a, const Version& b) { return a == b && a.build == b.build; }

Result<Version> parse(std::string_view text) {
    if (text.empty()) return make_error("empty version text");
    std::string_view rest = text;
    std::string_view build_text;
    // Build metadata must be cut off before the pre-release, since it may contain hyphens: in
    // "1.0.0+a-b" the hyphen belongs to the build part. A second '+' stays in that part and is
    // refused there as an invalid character.
    const bool has_build = split_off_suffix(rest, '+', build_text);
    std::string_view pre_text;
    const bool has_pre = split_off_suffix(rest, '-', pre_text);

    size_t dot1 = rest.find('.');
    size_t dot2 = dot1 == std::string_view::npos ? dot1 : rest.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || rest.find('.', dot2 + 1) != std::string_view::npos)
        return make_error("a version needs exactly major.minor.patch");

    Version version;
    version.major = TRY(parse_core_number(rest.substr(0, dot1), "major"));
    version.minor = TRY(parse_core_number(rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
    version.patch = TRY(parse_core_number(rest.substr(dot2 + 1), "patch"));

    if (has_pre) {
        for (std::string_view part : TRY(split_identifiers(pre_text, "pre-release"))) {
            // Only identifiers made wholly of digits fall under the leading zero rule: "0" and
            // "01a" pass, "01" does not.
            bool numeric = all_digits(part);
            if (numeric && part.size() > 1 && part[0] == '0')
                return make_error("numeric pre-release identifier has a leading zero");
            version.pre_release.push_back({std::string(part), numeric});
        }
    }
    if (has_build) {
        for (std::string_view part : TRY(split_identifiers(build_text, "build metadata")))
            version.build.emplace_back(part);
    }
    return version;
}

}  // namespace platform::semver
