#include "src/commands/command_arguments.h"

#include <utility>

namespace lumovane {

namespace json = platform::json;
using platform::Result;

CommandArguments::CommandArguments(std::string_view command, std::string_view args_json)
    : command_(command), source_(args_json), parsed_(json::parse(source_)) {}

std::string CommandArguments::error(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += reason;
    return text;
}

std::string CommandArguments::too_many_elements(std::size_t count) {
    return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
}

Result<const json::Value*> CommandArguments::member(std::string_view key) const {
    // The channel always hands over JSON text; text that does not parse
    // cannot hold the key, and the page learns why.
    if (!parsed_) return platform::make_error(error(key, parsed_.error()));
    // Arguments that are not an object hold no keys.
    if (const json::Value* found = parsed_->find(key)) return found;
    return platform::make_error(error(key, "command " + command_ + " missing required key " + std::string(key)));
}

Result<std::string> CommandArguments::string(std::string_view key) const {
    return value(key, json::StringCodec{});
}

Result<std::optional<std::string>> CommandArguments::optional_string(std::string_view key) const {
    if (parsed_ && !parsed_->find(key)) return std::optional<std::string>{};
    return value(key, json::optional(json::StringCodec{}));
}

Result<bool> CommandArguments::boolean(std::string_view key) const { return value(key, json::BoolCodec{}); }

Result<double> CommandArguments::number(std::string_view key) const { return value(key, json::DoubleCodec{}); }

const json::Record<DesktopNotificationPayload>& desktop_notification_payload_record() {
    static const auto record = json::Record<DesktopNotificationPayload>("DesktopNotificationPayload")
                                   .field("title", &DesktopNotificationPayload::title)
                                   .field("body", &DesktopNotificationPayload::body)
                                   .field("sound", &DesktopNotificationPayload::sound)
                                   .field("action", &DesktopNotificationPayload::action);
    return record;
}

}  // namespace lumovane
