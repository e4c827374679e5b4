#pragma once
// The URL Standard's host parser and host serializer. A host is kept as its
// serialization: a domain, "1.2.3.4" for an IPv4 address, "[::1]" for an
// IPv6 address, or an opaque host.

#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::url {

// The host parser given input and isOpaque (true for non-special URLs);
// yields the serialized host.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace platform::url
