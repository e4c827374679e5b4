/*
 * Reads typed values by key from the JSON arguments of one call and turns each failure into the
 * text the page is rejected with. A getter first finds its value through member(), then reads it
 * straight from the tree; only a value of the wrong type goes on to read_written(), whose decoder
 * words the reason. The tree is either parsed and owned here or borrowed from the caller.
 */
#include "src/commands/command_arguments.h"

#include <utility>

namespace lumovane {

namespace json = platform::json;
using platform::Result;

CommandArguments::CommandArguments(std::string_view command, std::string_view args_json, Mismatch mismatch)
    : command_(command), mismatch_(mismatch), owned_(json::parse(args_json)) {
    // Tests the parse result, not the optional, which is filled here. tree_ points into owned_, so
    // it holds only while this object stays in place. After a failed parse it stays null and
    // owned_ keeps the error for member().
    if (*owned_) tree_ = &owned_->value();
}

// owned_ stays empty; member() looks at it only when tree_ is null, which cannot happen here.
CommandArguments::CommandArguments(std::string_view command, const json::Value& parsed)
    : command_(command), tree_(&parsed) {}

std::string CommandArguments::error(std::string_view key, std::string_view reason) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text.append(command_);
    text += "`: ";
    text += reason;
    return text;
}

// The count is that of the whole array: five values for the four-field payload give "invalid
// length 5, expected fewer elements in array".
std::string CommandArguments::too_many_elements(std::size_t count) {
    return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
}

Result<const json::Value*> CommandArguments::member(std::string_view key) const {
    // The channel always hands over JSON text; text that does not parse
    // cannot hold the key, and the page learns why.
    if (!tree_) return platform::make_error(error(key, owned_->error()));
    // Arguments that are not an object hold no keys.
    if (const json::Value* found = tree_->find(key)) return found;
    // The command and key appear twice in the final text, as the wrapper names them too: "invalid
    // args `locale` for command `c`: command c missing required key locale".
    std::string missing = "command ";
    missing.append(command_).append(" missing required key ").append(key);
    return platform::make_error(error(key, missing));
}

Result<std::string> CommandArguments::string(std::string_view key) const {
    const json::Value* found = TRY(member(key));
    if (const std::string* text = found->as_string()) return *text;
    // Reached only for a value that is not a string, so the decoder is there to produce the error.
    return read_written(key, *found, json::StringCodec{});
}

Result<std::optional<std::string>> CommandArguments::optional_string(std::string_view key) const {
    // Without the tree_ test, unparsable text would be a null access; instead it goes on to
    // member(), which reports the parse error rather than an absent value.
    if (tree_ && !tree_->find(key)) return std::optional<std::string>{};
    const json::Value* found = TRY(member(key));
    if (found->is_null()) return std::optional<std::string>{};
    if (const std::string* text = found->as_string()) return std::optional<std::string>(*text);
    return read_written(key, *found, json::optional(json::StringCodec{}));
}

Result<bool> CommandArguments::boolean(std::string_view key) const {
    const json::Value* found = TRY(member(key));
    if (const bool* flag = found->as_bool()) return *flag;
    return read_written(key, *found, json::BoolCodec{});
}

Result<double> CommandArguments::number(std::string_view key) const {
    const json::Value* found = TRY(member(key));
    // Success is reported apart from the number, so a genuine 0 is not taken for a failure.
    if (double out = 0; found->get_double(out)) return out;
    return read_written(key, *found, json::DoubleCodec{});
}

const json::Record<DesktopNotificationPayload>& desktop_notification_payload_record() {
    // Built once and shared. The order of the fields is also the order of values in the array
    // form, so moving one changes what such calls mean.
    static const auto record = json::Record<DesktopNotificationPayload>("DesktopNotificationPayload")
                                   .field("title", &DesktopNotificationPayload::title)
                                   .field("body", &DesktopNotificationPayload::body)
                                   .field("sound", &DesktopNotificationPayload::sound)
                                   .field("action", &DesktopNotificationPayload::action);
    return record;
}

}  // namespace lumovane
