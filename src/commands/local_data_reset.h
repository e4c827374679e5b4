#pragma once
// The local data reset offered when the local runtime's encrypted data can
// no longer be opened: the data directory moved aside to a backup beside it,
// the unusable credential key deleted when the shell's own key check found
// it, and the program restarted afresh. Everything up to the restart is
// here, without a display; the command adds the window work.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/result.h"
#include "src/settings/runtime_config.h"
#include "src/state/app_state.h"

namespace lumovane {

// The rows of the reset's message table, in the table's order.
enum class ResetText {
    Title,
    KeyNotDeleted,
    RestoreFailed,
    OriginalDir,
    KeyNotDeletedRestored,
    BackupAt,
    DoNotRetry,
    PageNotShown,
    StopFailed,
};

// The row in `locale`.
std::string_view reset_text(ResetText row, Locale locale);

// Where a failed reset left the data.
enum class ResetData {
    // Never moved, or moved and moved back: the reset may be asked for again.
    InPlace,
    // Still at the backup path: the user restores it by hand.
    Archived,
};

struct ResetFailure {
    ResetData data = ResetData::InPlace;
    std::string message;
    std::filesystem::path backup;  // Archived only

    friend bool operator==(const ResetFailure&, const ResetFailure&) = default;
};

// The text the page is answered with and the failure page shows: the title
// and the failure's detail (for archived data also both paths and the advice
// not to retry).
std::string reset_failure_text(const ResetFailure& failure, Locale locale);

// The operations of one reset, each replaceable in tests.
struct LocalDataResetSteps {
    // Stops the local runtime; a throw is the stop failing abnormally.
    std::function<void()> stop_runtime;
    std::function<platform::Result<std::filesystem::path>()> data_dir;
    std::function<platform::Result<std::filesystem::path>(const std::filesystem::path& data_dir)> archive;
    std::function<platform::Status()> delete_key;
    std::function<platform::Status(const std::filesystem::path& backup, const std::filesystem::path& data_dir)>
        restore;
};

// The real operations: the runtime of `state`, the application data
// directory, the shell's own key entry.
LocalDataResetSteps local_data_reset_steps(AppState& state);

struct ResetRejected {
    std::string text;  // nothing has changed
};
struct ResetDone {
    std::filesystem::path backup;  // the recovery has ended; restart next
};
struct ResetFailed {
    ResetFailure failure;
    std::string text;  // recorded as the start-up failure; show its page next
};
using DataResetOutcome = std::variant<ResetRejected, ResetDone, ResetFailed>;

// Takes the pending recovery and runs the reset, once the caller passed the
// command's rule (require_credential_recovery_caller). Every
// change to the recovery state and the recorded start-up failure is made
// here; from the moment the archive starts until the data is back in place
// nothing of this process writes below the data directory.
DataResetOutcome reset_local_data(AppState& state, Locale locale, const LocalDataResetSteps& steps);

// The one line a successful reset writes on standard error.
std::string archived_data_line(const std::filesystem::path& backup);

}  // namespace lumovane
