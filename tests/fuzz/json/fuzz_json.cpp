// Feeds arbitrary bytes to the JSON reader as a tree, as the settings file
// and as a record with arrays, enumerations and numbers. Every input must
// give a value or an error text with a position, never a crash; what reads
// must survive being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "src/settings/runtime_config.h"

namespace json = platform::json;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_error_text(const std::string& text) {
    check(text.find(" at line ") != std::string::npos);
    check(text.find(" column ") != std::string::npos);
}

enum class Kind { A, B, C };

struct Sample {
    std::vector<std::string> names;
    std::optional<int64_t> count;
    uint16_t port = 0;
    double ratio = 0;
    std::vector<Kind> kinds;
    json::Value extra;
    bool flag = false;
};

const json::Record<Sample>& sample_record() {
    static const json::Enum<Kind> kinds("Kind", {{"a", Kind::A}, {"b", Kind::B}, {"c", Kind::C}});
    static const auto record = json::Record<Sample>("Sample")
                                   .field("names", &Sample::names)
                                   .field("count", &Sample::count)
                                   .field_or_default("port", &Sample::port)
                                   .field_or_default("ratio", &Sample::ratio)
                                   .field_or_default("kinds", &Sample::kinds, json::array_of(kinds))
                                   .field_or_default("extra", &Sample::extra)
                                   .field_or_default("flag", &Sample::flag);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto value = json::parse(text);
    if (value.ok()) {
        std::string compact = json::write_compact(*value);
        auto again = json::parse(compact);
        check(again.ok());
        check(*again == *value);
        check(json::write_compact(*again) == compact);
        auto pretty = json::parse(json::write_pretty(*value));
        check(pretty.ok() && *pretty == *value);
        auto sorted = json::parse(json::write_compact_sorted(*value));
        check(sorted.ok() && *sorted == *value);
    } else {
        check_error_text(value.error());
    }

    auto config = lumovane::parse_desktop_runtime_config(text);
    if (config.ok()) {
        std::string written = lumovane::write_desktop_runtime_config(*config);
        auto back = lumovane::parse_desktop_runtime_config(written);
        check(back.ok());
        check(*back == *config);
        check(lumovane::write_desktop_runtime_config(*back) == written);
    } else {
        check_error_text(config.error());
    }

    auto sample = json::decode(text, sample_record());
    if (!sample.ok()) check_error_text(sample.error());
    return 0;
}
