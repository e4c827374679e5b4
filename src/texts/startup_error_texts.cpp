/*
 * Parses the start-up failure texts on the first call and hands out that same table from then on.
 */
#include "src/texts/startup_error_texts.h"

#include <string_view>
#include <vector>

#include "pages/page_assets.h"

namespace lumovane {

const TextTable& startup_error_texts() {
    static const TextTable table = [] {
        std::vector<std::string_view> keys = {
            "title", "heading", "logHeading", "defaultMessage", "fallbackMessage", "intro", "hint",
            "logUnavailable", "bridgeUnavailable", "working", "failed", "confirmation",
            "sectionHeading", "button", "confirmationLabel", "explanationCredentialKeyUnusable",
            "explanationRuntimeRequested", "stoppedTitle", "stoppedHeading", "stoppedIntro", "stoppedHint",
            "restartButton", "restartWorking", "restartFailed", "settingsFileLabel", "logFolderLabel", "settingsHint",
            "keyringServiceHint", "keyringCreateHint", "keyringUnlockHint", "folderHint", "dataFolderLabel",
            "webDataFolderLabel"};
        // The reset's keys join the page's own before parsing because the parser compares the
        // number of keys with each locale's members. Without them the locales would seem to hold
        // unknown keys, and a key listed twice would break the count too.
        keys.insert(keys.end(), kResetTextKeys.begin(), kResetTextKeys.end());
        return TextTable::parse_builtin(page_assets::startup_error_texts_json, keys);
    }();
    return table;
}

}  // namespace lumovane
