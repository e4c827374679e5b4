#pragma once
// Settings files for the updater's tests, as text.

#include <string>
#include <string_view>

namespace lumovane::testing {

// A whole settings file in the local profile with the given locale.
inline std::string settings_with_locale(std::string_view locale) {
    return std::string(R"({"active_profile":"local","remote_server":null,"show_tray_icon":false,"locale":")") +
           std::string(locale) +
           R"(","global_shortcut":null,"updates":{"auto_check_enabled":true,"last_checked_at":null,)"
           R"("last_check_status":"never_checked","last_error":null,"ready_version":null,"ready_release_date":null,)"
           R"("ready_release_notes_url":null,"ready_notes":null,"last_notified_ready_version":null}})";
}

}  // namespace lumovane::testing
