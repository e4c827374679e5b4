/*
 * Builds the page for a runtime that failed to start or has stopped, and reads the log lines it
 * shows. The two log readers open and check a file, then share tail_lines, which reads backwards
 * in blocks and returns the lines oldest first; a file that cannot be read gives an empty list.
 * The renderer collects messages, log lines and paths in one JSON object, adds a restart or a
 * recovery section with its script where one applies, and fills the page template last.
 */
#include "src/shell_pages/startup_failure_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pages/page_assets.h"
#include "platform/core/unique_fd.h"
#include "platform/core/utf8.h"
#include "src/shell_pages/page_response.h"
#include "src/shell_pages/page_template.h"
#include "src/shell_pages/script_safe_json.h"
#include "src/texts/startup_error_texts.h"

namespace lumovane {
namespace {

constexpr off_t kTailBlock = 4096;
// Caps the bytes read for one tail: 64 full blocks, however long the lines are.
constexpr off_t kTailLimit = 256 * 1024;

const PageTemplate& page_template() {
    static const PageTemplate tmpl(compose_page_template(page_assets::startup_error_page_html,
                                                         {{"@card_style@", page_assets::common_card_css},
                                                          {"@page_style@", page_assets::startup_error_style_css}}));
    return tmpl;
}

const std::string& recovery_script() {
    // The script enters the page as a value, after the page template was composed, so its include
    // markers have to be expanded here.
    static const std::string script = compose_page_template(page_assets::startup_error_recovery_js);
    return script;
}

const std::string& restart_script() {
    // The command name is put in by the same marker step, which keeps the script and the shell's
    // constant in agreement.
    static const std::string script =
        compose_page_template(page_assets::startup_error_restart_js, {{"@restart_command@", kRestartRuntimeCommand}});
    return script;
}

// Reads exactly `size` bytes or fails. pread may return fewer bytes than asked, so the loop moves
// on by what came; 0 means the file has become shorter since its size was taken and counts as
// failure.
bool read_at(int fd, char* out, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Line feeds that end a line other than the file's last one.
size_t inner_line_feeds(const std::string& tail, bool ends_file) {
    size_t count = static_cast<size_t>(std::count(tail.begin(), tail.end(), '\n'));
    // "a\nb\n" at the end of the file counts 1: the last feed closes "b" and starts no further
    // line.
    if (ends_file && !tail.empty() && tail.back() == '\n') --count;
    return count;
}

// The last lines of the open file `fd` from `floor` on, `floor` being the
// start of a line.
std::vector<std::string> tail_lines(int fd, const struct stat& info, off_t floor, std::size_t max_lines) {
    std::vector<std::string> lines;
    if (max_lines == 0 || floor >= info.st_size) return lines;
    // Read backwards until the tail holds the line feed in front of the first
    // wanted line, the floor, or the size limit.
    std::string tail;
    // The size from fstat fixes the end, so lines appended while reading are left out.
    off_t start = info.st_size;
    // For two lines of "a\nb\nc\n" the loop needs two inner feeds: the one before "b" proves that
    // "b" is complete.
    while (start > floor && info.st_size - start < kTailLimit &&
           inner_line_feeds(tail, true) < max_lines) {
        // The last block is shortened so that it never reaches in front of the floor.
        const off_t block = std::min(start - floor, kTailBlock);
        start -= block;
        std::string chunk(static_cast<size_t>(block), '\0');
        if (!read_at(fd, chunk.data(), chunk.size(), start)) return lines;
        tail.insert(0, chunk);
    }

    std::string_view text(tail);
    // The final feed would otherwise yield an empty last line. A file holding only "\n" still
    // gives one empty line.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    else if (text.empty()) return lines;
    std::vector<std::string_view> pieces;
    while (true) {
        const size_t feed = text.rfind('\n');
        std::string_view line = feed == std::string_view::npos ? text : text.substr(feed + 1);
        // A piece without a line feed in front of it is a whole line only at
        // the floor.
        if (feed == std::string_view::npos && start > floor && !pieces.empty()) break;
        // Pieces are collected from the newest line to the oldest; the loop below turns them
        // round.
        pieces.push_back(line);
        if (feed == std::string_view::npos || pieces.size() == max_lines) break;
        text = text.substr(0, feed);
    }
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
        std::string_view line = *piece;
        // Removes the carriage return of a CRLF line end.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A cut at the size limit can fall inside a character, and the log may hold other bytes,
        // so each line is made valid UTF-8 before it goes into JSON.
        lines.push_back(platform::utf8::make_valid(line));
    }
    return lines;
}

// The hint's text key for a failed start (a stopped runtime has its own).
std::string_view hint_key(StartupErrorAdvice advice, bool settings_unreadable) {
    switch (advice) {
        case StartupErrorAdvice::StartKeyringService:
            return "keyringServiceHint";
        case StartupErrorAdvice::CreateKeyring:
            return "keyringCreateHint";
        case StartupErrorAdvice::UnlockKeyring:
            return "keyringUnlockHint";
        case StartupErrorAdvice::MakeFolderWritable:
            return "folderHint";
        case StartupErrorAdvice::OpenAgain:
            break;
    }
    // Reached only for OpenAgain: any more specific advice wins over unreadable settings.
    return settings_unreadable ? "settingsHint" : "hint";
}

}  // namespace

std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t max_lines) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat info {};
    // The check is made on the open descriptor, so it concerns the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    return tail_lines(fd.get(), info, 0, max_lines);
}

std::vector<std::string> read_run_log_tail(const std::optional<platform::log::RunLines>& run, std::size_t max_lines) {
    if (!run) return {};
    platform::UniqueFd fd(::open(run->file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    struct stat info {};
    // The offset belongs to one particular file. If the path now leads to another, as after a log
    // rotation, device or inode differ and no lines are returned instead of lines from a different
    // run.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != run->device ||
        info.st_ino != run->inode)
        return {};
    // The run's offset is the floor and has to be the start of a line; lines of earlier runs in
    // the same file stay out.
    return tail_lines(fd.get(), info, static_cast<off_t>(run->offset), max_lines);
}

platform::HttpResponse render_startup_error_page(std::string_view webview_label, Locale locale,
                                                 const std::optional<StartupErrorPageFailure>& failure,
                                                 const std::vector<std::string>& log_tail,
                                                 const StartupErrorPlaces& places) {
    return render_startup_error_page(webview_label, locale, failure, log_tail, startup_error_texts(), places);
}

platform::HttpResponse render_startup_error_page(std::string_view webview_label, Locale locale,
                                                 const std::optional<StartupErrorPageFailure>& failure,
                                                 const std::vector<std::string>& log_tail, const TextTable& texts,
                                                 const StartupErrorPlaces& places) {
    if (webview_label != kMainWindowLabel) return not_found_response();
    auto text = [&](std::string_view key) -> const std::string& { return texts.text(locale, key); };

    std::string message = failure ? failure->message : std::string(kDefaultStartupFailureMessage);
    // Covers both a missing failure and one recorded with the default message, so the default
    // always appears in the page's language; other messages are shown unchanged.
    if (message == kDefaultStartupFailureMessage) message = text("defaultMessage");
    // Points into `failure`, which outlives this call's use of it; null means no recovery is
    // offered.
    const StartupErrorRecovery* recovery =
        failure && failure->recovery ? &*failure->recovery : nullptr;
    const bool stopped = failure && failure->runtime_stopped;

    platform::json::Value object = platform::json::Value::object({
        {"message", message},
        {"logTail", platform::json::Value::Array(log_tail.begin(), log_tail.end())},
        {"bridgeUnavailable", text("bridgeUnavailable")},
        {"confirmation", text("confirmation")},
        {"credentialRecovery", recovery != nullptr},
        {"failed", text("failed")},
        {"fallbackMessage", text("fallbackMessage")},
        {"logUnavailable", text("logUnavailable")},
        {"working", text("working")},
    });
    // Paths reach the page as text only, beside their labels.
    const StartupErrorAdvice advice = failure && !stopped ? failure->advice : StartupErrorAdvice::OpenAgain;
    platform::json::Value::Array named;
    auto name = [&](std::string_view label, const std::string& path) {
        // An empty path means there is nothing to name, so its label is left out as well.
        if (!path.empty()) named.push_back(platform::json::Value::object({{"label", text(label)}, {"path", path}}));
    };
    if (advice == StartupErrorAdvice::MakeFolderWritable) {
        name("dataFolderLabel", places.unwritable_data_folder);
        name("webDataFolderLabel", places.unwritable_web_folder);
    }
    // Used for all other advice, and also when the folder advice came without a folder path, so
    // the page still names a place if one is known.
    if (named.empty()) {
        name("settingsFileLabel", places.settings_file);
        name("logFolderLabel", places.log_folder);
    }
    // Without any path the member is absent, not an empty array.
    if (!named.empty()) object["places"] = platform::json::Value(std::move(named));

    std::string section;
    std::string restart;
    // A view is enough, since both scripts are static strings that live on after this call.
    std::string_view script;
    // Tested first, so a stopped runtime gets the restart section even when a recovery is also
    // set. With neither, all three strings stay empty and their slots add nothing.
    if (stopped) {
        // A failed start keeps its object as it is; only a stop adds these.
        object["restartFailed"] = text("restartFailed");
        object["restartWorking"] = text("restartWorking");
        object["runtimeStopped"] = true;
        restart = PageTemplate(page_assets::startup_error_restart_section_html)
                      .filled({text("restartButton")});
        script = restart_script();
    } else if (recovery != nullptr) {
        const std::string& explanation =
            *recovery == StartupErrorRecovery::CredentialKeyUnusable
                ? text("explanationCredentialKeyUnusable")
                : text("explanationRuntimeRequested");
        // The four texts are escaped here, once; the finished section is then inserted as trusted
        // so that its tags survive.
        section = PageTemplate(page_assets::startup_error_recovery_section_html)
                      .filled({text("sectionHeading"), explanation, text("confirmationLabel"), text("button")});
        script = recovery_script();
    }

    // Written only now because the branches above still add members to the object.
    const std::string failure_json = script_safe_json(object);
    auto heading = [&](std::string_view key, std::string_view stopped_key) -> const std::string& {
        return text(stopped ? stopped_key : key);
    };
    // The order is the template's numbering, from the locale name at {0} to the restart section at
    // {11}. Filling is a single pass, so a "{0}" inside a log line or a script is not taken for a
    // placeholder.
    return html_response(page_template().filled(
        {locale_name(locale), heading("title", "stoppedTitle"), kWindowChromeHeight, trusted(kWindowChromeMarkup),
         heading("heading", "stoppedHeading"), heading("intro", "stoppedIntro"),
         stopped ? text("stoppedHint") : text(hint_key(advice, places.settings_unreadable)),
         text("logHeading"), trusted(section), trusted(failure_json), trusted(script), trusted(restart)}));
}

}  // namespace lumovane
