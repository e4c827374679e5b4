#include "src/shell_pages/script_safe_json.h"

#include "platform/json/json_writer.h"

namespace lumovane {

std::string script_safe_json(const platform::json::Value& value) {
    return script_safe_json_text(platform::json::write_compact_sorted(value));
}

std::string script_safe_json_text(std::string_view json) {
    // Compact JSON holds these characters only inside strings, where a
    // \u escape means the same; written raw, "<!--<script>" or "</script>"
    // in a server's text would change how the page's script element parses.
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace lumovane
