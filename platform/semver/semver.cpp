#include "platform/semver/semver.h"

namespace platform::semver {

std::string Version::to_string() const { return {}; }

std::weak_ordering operator<=>(const Version&, const Version&) { return std::weak_ordering::equivalent; }

bool identical(const Version& a, const Version& b) { return a == b && a.build == b.build; }

Result<Version> parse(std::string_view) { return make_error("not implemented"); }

}  // namespace platform::semver
