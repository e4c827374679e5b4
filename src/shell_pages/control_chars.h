#pragma once
// The control-character filter for text that becomes a file name.

#include <string>
#include <string_view>

namespace lumovane {

// Drops U+0000..U+001F and U+007F..U+009F; nothing is trimmed. An invalid
// UTF-8 sequence becomes U+FFFD (one per maximal invalid subpart), so the
// result is always valid UTF-8.
std::string strip_control_chars(std::string_view text);

}  // namespace lumovane
