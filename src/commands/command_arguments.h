#pragma once
// The JSON arguments of the shell's page commands: the record each command
// reads and the reading itself, with the page-facing error texts. Needs no
// display; the command table names each command's reader.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/result.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_value.h"
#include "platform/json/json_writer.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

// The JSON arguments of one call, read by key. The first failing read gives
// the text the page is rejected with:
//   invalid args `{key}` for command `{command}`: {reason}
// A call's arguments are parsed once: the bridge's tree is read in place,
// and only a value that fails to read is written out again for the reader
// to describe. Records are read from their members written with sorted
// keys, as the bridge hands the arguments' text to every handler.
class CommandArguments {
public:
    // How a value of another type is described: by the reader
    // ("invalid type: integer `5`, expected a string"), or by what was
    // expected alone ("expected a string"), as the window-shell commands
    // answer.
    enum class Mismatch { described, expected_only };

    // `command` outlives the arguments (a table row's name).
    CommandArguments(std::string_view command, std::string_view args_json, Mismatch mismatch = Mismatch::described);
    // Reads the bridge's tree of the arguments, which must outlive these.
    CommandArguments(std::string_view command, const platform::json::Value& parsed);

    platform::Result<std::string> string(std::string_view key) const;
    // Missing or null: absent.
    platform::Result<std::optional<std::string>> optional_string(std::string_view key) const;
    platform::Result<bool> boolean(std::string_view key) const;
    platform::Result<double> number(std::string_view key) const;
    // A record by its field table; the reason is the reader's message.
    template <typename C>
    platform::Result<typename C::value_type> value(std::string_view key, const C& codec) const;

private:
    // The member's value, or the error for a missing key.
    platform::Result<const platform::json::Value*> member(std::string_view key) const;
    // The reader's reason for a value that does not read as the codec wants.
    template <typename C>
    platform::Result<typename C::value_type> read_written(std::string_view key, const platform::json::Value& found,
                                                          const C& codec) const;
    std::string error(std::string_view key, std::string_view reason) const;
    static std::string too_many_elements(std::size_t count);

    std::string_view command_;
    Mismatch mismatch_ = Mismatch::described;
    // Set when the arguments came as text: its tree, or why it does not parse.
    std::optional<platform::Result<platform::json::Value>> owned_;
    const platform::json::Value* tree_ = nullptr;
};

// ---- argument records, one per argument shape ----

struct NoArguments {
    friend bool operator==(const NoArguments&, const NoArguments&) = default;
};
struct TrayFitArguments {
    double height = 0;
    friend bool operator==(const TrayFitArguments&, const TrayFitArguments&) = default;
};
struct SaveExportArguments {
    std::string filename;
    std::string data;
    friend bool operator==(const SaveExportArguments&, const SaveExportArguments&) = default;
};
struct DesktopNotificationPayload {
    std::string title;
    std::string body;
    std::optional<std::string> sound;
    std::optional<std::string> action;  // accepted, not used
    friend bool operator==(const DesktopNotificationPayload&, const DesktopNotificationPayload&) = default;
};
struct NotificationShowArguments {
    DesktopNotificationPayload payload;
    friend bool operator==(const NotificationShowArguments&, const NotificationShowArguments&) = default;
};
struct SaveRemoteArguments {
    std::string base_url;             // "baseUrl"
    std::optional<std::string> name;  // missing or null: absent
    friend bool operator==(const SaveRemoteArguments&, const SaveRemoteArguments&) = default;
};
struct SetLocaleArguments {
    std::string locale;
    friend bool operator==(const SetLocaleArguments&, const SetLocaleArguments&) = default;
};
struct SetTrayVisibleArguments {
    bool show_tray_icon = false;  // "showTrayIcon"
    friend bool operator==(const SetTrayVisibleArguments&, const SetTrayVisibleArguments&) = default;
};
struct SetAppIconArguments {
    std::string tier;
    friend bool operator==(const SetAppIconArguments&, const SetAppIconArguments&) = default;
};
struct ZenModeArguments {
    bool available = false;  // read, not used
    bool active = false;
    friend bool operator==(const ZenModeArguments&, const ZenModeArguments&) = default;
};
struct ShortcutReplaceArguments {
    DesktopGlobalShortcutBinding binding;
    friend bool operator==(const ShortcutReplaceArguments&, const ShortcutReplaceArguments&) = default;
};
struct AutoCheckArguments {
    bool auto_check_enabled = false;  // "autoCheckEnabled"
    friend bool operator==(const AutoCheckArguments&, const AutoCheckArguments&) = default;
};
struct ReleaseNotesArguments {
    std::string url;
    friend bool operator==(const ReleaseNotesArguments&, const ReleaseNotesArguments&) = default;
};

using Arguments = std::variant<NoArguments, TrayFitArguments, SaveExportArguments, NotificationShowArguments,
                               SaveRemoteArguments, SetLocaleArguments, SetTrayVisibleArguments,
                               SetAppIconArguments, ZenModeArguments, ShortcutReplaceArguments,
                               AutoCheckArguments, ReleaseNotesArguments>;

// The payload of desktop_notification_show: an object by key, or an array
// of exactly four values in field order.
const platform::json::Record<DesktopNotificationPayload>& desktop_notification_payload_record();

// ---- template definitions ----

template <typename C>
platform::Result<typename C::value_type> CommandArguments::value(std::string_view key, const C& codec) const {
    const platform::json::Value* found = TRY(member(key));
    return read_written(key, *found, codec);
}

template <typename C>
platform::Result<typename C::value_type> CommandArguments::read_written(std::string_view key,
                                                                        const platform::json::Value& found,
                                                                        const C& codec) const {
    // The member as the handlers' text has it, so the reader describes what
    // it found as it would in any document; the page gets the message
    // without a position.
    const std::string text = platform::json::write_compact_sorted(found);
    platform::json::Reader reader(text);
    typename C::value_type out{};
    if (!codec.decode(reader, out)) {
        if constexpr (requires { codec.expecting(); }) {
            if (mismatch_ == Mismatch::expected_only)
                return platform::make_error(error(key, "expected " + codec.expecting()));
        }
        // In an array that has already parsed, the only trailing characters
        // are elements beyond the record's fields.
        if (found.is_array() && reader.syntax_code() == platform::json::SyntaxCode::TrailingCharacters)
            return platform::make_error(error(key, too_many_elements(found.size())));
        return platform::make_error(error(key, reader.error_message()));
    }
    return out;
}

}  // namespace lumovane
