#pragma once
// The sending side of the single-instance hand-over: what a later launch
// does once it knows another process owns the name. It needs GIO and
// nothing above it, so a launcher that has not loaded the toolkit can make
// the same call as the full program (single_instance.h), not a copy of it.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/glib_ptr.h"

namespace platform::services {

struct SingleInstanceNames {
    std::string bus_name;
    // Empty: derived from the bus name (object_path_for_bus_name).
    std::string object_path;
    std::string interface_name = "org.SingleInstance.DBus";
    std::string method = "ExecuteCallback";
};

// "/" and the bus name with every "." replaced by "/" and every "-" by "_".
std::string object_path_for_bus_name(std::string_view bus_name);

// The names' object path, derived from the bus name when it is empty.
std::string object_path_of(const SingleInstanceNames& names);

// The working directory as valid UTF-8, or "" when it cannot be determined
// or is not valid text.
std::string current_working_directory_text();

// A private connection to the session bus, none when there is no bus or it
// cannot be reached. Private: closing it gives up at once whatever it owns,
// whatever else in the process uses the shared session connection.
GRef<GDBusConnection> connect_private_session_bus();

// A call of the bus daemon's own method, its reply of `reply_type` or none.
GVariantPtr call_bus_daemon(GDBusConnection* connection, const char* method, GVariant* args,
                            const GVariantType* reply_type);

// Calls the method on the name's owner with `arguments` (program path
// first; invalid UTF-8 replaced) and the working directory, never starting
// a service for it. The owner's reason when it refused the launch (it
// answered org.freedesktop.DBus.Error.LimitsExceeded: more than it takes);
// none otherwise. Any other failure of the call is not the owner's answer
// and ends the launch as one handed over.
std::optional<std::string> hand_over(GDBusConnection* connection, const SingleInstanceNames& names,
                                     const std::vector<std::string>& arguments);

enum class HandOverOutcome {
    HandedOver,  // the name had an owner; the call has completed (or failed)
    Refused,     // the owner answered that it refuses the launch
    NoOwner,     // no session bus, the bus could not say, or nobody owns the name
};

struct HandOverResult {
    HandOverOutcome outcome = HandOverOutcome::NoOwner;
    std::string refusal;  // Refused: the owner's reason
};

// For a launch that decides before claiming anything: hands over when the
// name has an owner. Ownership stays the full program's to claim, so of two
// launches that both find no owner one still becomes the primary.
HandOverResult hand_over_if_owned(const SingleInstanceNames& names, const std::vector<std::string>& arguments);

}  // namespace platform::services
