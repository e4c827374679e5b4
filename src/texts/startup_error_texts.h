#pragma once
// The start-up failure page's text table, pages/startup_error/texts.json: the
// page's own texts and those of the local data reset, whose failure the page
// shows. Both read this one table, so its keys are listed here once.

#include <array>
#include <cstddef>
#include <string_view>

#include "src/texts/text_table.h"

namespace lumovane {

// The keys of the local data reset's texts, in the order of its ResetText rows.
inline constexpr std::array<std::string_view, 9> kResetTextKeys = {
    "resetTitle",    "resetKeyNotDeleted", "resetRestoreFailed", "resetOriginalDir", "resetKeyNotDeletedRestored",
    "resetBackupAt", "resetDoNotRetry",    "resetPageNotShown",  "resetStopFailed",
};

const TextTable& startup_error_texts();

}  // namespace lumovane
