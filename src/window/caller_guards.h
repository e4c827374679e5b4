#pragma once
// The checks command bodies make of their caller after the access policy
// has admitted the call. Each passes or gives the one text the page is
// rejected with; a rejected call changes nothing.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/command.h"

namespace lumovane {

inline constexpr std::string_view kMainWindowOnlyText =
    "Desktop shell settings are only available from the main Lumovane window.";
inline constexpr std::string_view kLocalRuntimeWindowOnlyText =
    "This action is only available from the local Lumovane desktop window.";
inline constexpr std::string_view kCredentialRecoveryCallerText =
    "Data recovery is only available from the local Lumovane window or its active credential recovery page.";
inline constexpr std::string_view kLocalRuntimeForUpdatesText =
    "Updates apply to this desktop app. Switch to Local Runtime to manage desktop updates.";

// The main window on a page of the local runtime at `port`: http or https,
// the host text exactly 127.0.0.1 or localhost, the URL's port or the
// scheme's default equal to `port`. Path, query and fragment do not matter.
bool is_local_runtime_page(std::string_view window_label, std::string_view page_url, uint16_t port);

platform::Status require_main_window(const platform::shell::CommandCaller& caller);
// `runtime_port` is the local runtime's port, none before a start chose one.
platform::Status require_local_runtime_window(const platform::shell::CommandCaller& caller,
                                              std::optional<uint16_t> runtime_port);
// The local-window check with the updater's own text for every failure.
platform::Status require_local_runtime_for_updates(const platform::shell::CommandCaller& caller,
                                                   std::optional<uint16_t> runtime_port);
// The main window on exactly the start-up failure page, or on a page of the
// local runtime at `runtime_port`.
platform::Status require_credential_recovery_caller(const platform::shell::CommandCaller& caller,
                                                    std::optional<uint16_t> runtime_port);
// The main window on the Remote Runtime recovery page.
platform::Status require_recovery_page_origin(const platform::shell::CommandCaller& caller);

}  // namespace lumovane
