#pragma once
// The start-up failure page: the failure text, a hint, the last lines of the
// shell's log and, when the failure allows it, the credential-recovery section
// whose button archives the old data and resets the program.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/shell_constants.h"
#include "platform/core/http_response.h"
#include "platform/log/log.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kDefaultStartupFailureMessage = "Desktop startup failed.";
inline constexpr std::size_t kStartupErrorLogTailLines = 5;

// Which credential-recovery reset the failure offers; decides the explanation.
enum class StartupErrorRecovery {
    CredentialKeyUnusable,  // the reset removes the unusable OS key
    RuntimeRequested,       // the reset keeps the key
};

// What the hint tells the user to do. Beside the generic advice to open
// Lumovane again, each names a fault outside Lumovane that the user mends.
enum class StartupErrorAdvice {
    OpenAgain,
    StartKeyringService,  // no keyring service answers on the session bus
    CreateKeyring,        // the keyring service has no keyring to store into
    UnlockKeyring,        // the keyring stays locked
    MakeFolderWritable,   // Lumovane may not write its data folder
};

struct StartupErrorPageFailure {
    std::string message;
    std::optional<StartupErrorRecovery> recovery;
    // The local runtime had been ready and ended by itself: the page says the
    // service stopped and offers to start it again instead of a reset.
    bool runtime_stopped = false;
    StartupErrorAdvice advice = StartupErrorAdvice::OpenAgain;
};

// The last `max_lines` lines of a log file, in file order. Only the end of the
// file is read. Lines end at a line feed (a carriage return before it is
// removed); a final line feed adds no empty line; invalid UTF-8 becomes
// U+FFFD. A missing or unreadable file gives no lines. A last line longer
// than 256 KiB is shown from its last 256 KiB.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t max_lines);
// The same for the lines this process wrote (platform::log::this_run_lines):
// none when it wrote none, or when another file now stands at the path.
std::vector<std::string> read_run_log_tail(const std::optional<platform::log::RunLines>& run, std::size_t max_lines);

// Where the user's own files that a start reads lie, for the page to name.
struct StartupErrorPlaces {
    std::string settings_file;  // full path; empty when unknown
    bool settings_unreadable = false;  // the fault is the settings file's
    std::string log_folder;     // empty when unknown
    // The folders Lumovane found it may not write, full paths; empty when
    // none. Named in place of the two above when the advice is to make them
    // writable: both lie inside the data folder.
    std::string unwritable_data_folder{};
    std::string unwritable_web_folder{};  // the web engine's
};

// The answer of the lumovane-startup-error scheme. Only the webview labelled
// "main" is served (any other gets 404 "Not found"); every request from it
// gets the page, whatever its path, query or method.
// - `locale`: the settings' locale; the caller passes English when the
//   settings cannot be read.
// - `failure`: the recorded failure; none shows the default message. The
//   message "Desktop startup failed." is shown in the page's language, any
//   other text unchanged. A present `recovery` adds the recovery section;
//   `runtime_stopped` gives the stopped service's title, heading, intro and
//   hint and the button that starts it again. Otherwise an `advice` other
//   than OpenAgain gives its own hint, in the page's language, while the
//   message stays as logged.
// - `log_tail`: the lines of read_run_log_tail (empty when there are none).
// - `places`: the settings file and the log folder are named on the page
//   (with MakeFolderWritable, the folders that could not be written
//   instead); a settings file that cannot be read gets the hint that it is
//   the fault and what to do with it.
// Outside text reaches the page only as script-safe JSON set with textContent.
platform::HttpResponse render_startup_error_page(std::string_view webview_label, Locale locale,
                                                 const std::optional<StartupErrorPageFailure>& failure,
                                                 const std::vector<std::string>& log_tail,
                                                 const StartupErrorPlaces& places = {});

class TextTable;

// The same with the texts of `texts`, a table with the keys of
// pages/startup_error/texts.json. Every text the page's script uses reaches
// it in the one script-safe JSON object, beside the failure.
platform::HttpResponse render_startup_error_page(std::string_view webview_label, Locale locale,
                                                 const std::optional<StartupErrorPageFailure>& failure,
                                                 const std::vector<std::string>& log_tail, const TextTable& texts,
                                                 const StartupErrorPlaces& places = {});

}  // namespace lumovane
