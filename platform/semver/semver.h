#pragma once
// Semantic Versioning 2.0.0: parsing, precedence and the canonical text.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform::semver {

// A pre-release identifier as written. Numeric identifiers compare as
// numbers of any length (no leading zeroes, so longer is larger), the others
// as ASCII text; numeric ones sort before the others.
struct PreReleaseIdentifier {
    std::string text;
    bool numeric = false;
};

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<PreReleaseIdentifier> pre_release;
    // Kept as written (leading zeroes allowed); ignored by precedence.
    std::vector<std::string> build;

    // "1.0.0-alpha.1+001".
    std::string to_string() const;

    // Precedence: build metadata does not count, so two versions that
    // differ only in build metadata compare equivalent.
    friend std::weak_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Exact equality, build metadata included.
bool identical(const Version& a, const Version& b);

// Parses the whole text as a version: no "v" prefix, no surrounding white
// space, no leading zeroes in numeric parts. Numbers that do not fit 64 bits
// are refused rather than truncated.
Result<Version> parse(std::string_view text);

}  // namespace platform::semver
