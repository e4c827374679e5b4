/*
 * Turns the outcome of a main window download into a log line and, for a saved or failed one, a
 * desktop notification. The report function picks the case, reads the language from the settings,
 * has the matching builder make the notification and passes it to the application's client.
 * Addresses are shortened before they reach the log or a notification.
 */
#include "src/notices/download_notice.h"

#include "context/shell_constants.h"
#include "pages/page_assets.h"
#include "platform/core/utf8.h"
#include "platform/log/log.h"
#include "src/notices/notification_client.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

// A data: URL holds the whole file; the log keeps its start.
constexpr std::size_t kLoggedUrlChars = 160;

// Parsed once, on first use, and kept for the life of the process.
const TextTable& download_texts() {
    static const TextTable table =
        TextTable::parse_builtin(page_assets::downloads_texts_json, {"downloadSaved", "downloadFailed"});
    return table;
}

std::string logged_url(std::string_view url) {
    // Cut by the UTF-8 helper rather than at a raw byte offset. The ellipsis appears only when
    // something was left out: a plain ASCII address of 500 characters is logged as its first 160
    // and "…".
    std::string_view start = platform::utf8::prefix(url, kLoggedUrlChars);
    return std::string(start) + (start.size() < url.size() ? "…" : "");
}

void notify(const platform::shell::AppHandle& app, const platform::services::Notification& notification,
            std::string_view what) {
    auto shown = desktop_notification_client(app).show(notification);
    // A notification that cannot be shown is only logged; the download's own result stands.
    if (!shown)
        platform::log::warn(kLogDownloads, "no notification of the " + std::string(what) + ": " + shown.error());
}

Locale settings_locale() {
    auto settings = load_desktop_runtime_config();
    return settings.ok() ? settings->locale : Locale::En;
}

}  // namespace

platform::services::Notification download_saved_notification(const std::filesystem::path& saved, Locale locale) {
    // File names on Linux can hold any bytes, while notification text travels over D-Bus, which
    // takes only valid UTF-8.
    return {download_texts().text(locale, "downloadSaved"), platform::utf8::make_valid(saved.string()), std::nullopt};
}

platform::services::Notification download_failed_notification(const platform::shell::DownloadOutcome& outcome,
                                                              Locale locale) {
    // The name "a.zip" with the error "disk full" gives the body "a.zip", a line break, then "disk
    // full".
    const std::string what = outcome.name.empty() ? logged_url(outcome.url) : outcome.name;
    return {download_texts().text(locale, "downloadFailed"), platform::utf8::make_valid(what + "\n" + outcome.error),
            std::nullopt};
}

void report_main_window_download(const platform::shell::AppHandle& app,
                                 const platform::shell::DownloadOutcome& outcome) {
    // Tested before the saved path, since an ended download without one would otherwise be
    // announced as failed.
    if (outcome.ended_by_exit) {
        platform::log::warn(kLogDownloads, "download of " + logged_url(outcome.url) + " ended: " + outcome.error);
        return;
    }
    if (!outcome.saved) {
        platform::log::error(kLogDownloads, "download of " + logged_url(outcome.url) + " failed: " + outcome.error);
        notify(app, download_failed_notification(outcome, settings_locale()), "failed download");
        return;
    }
    // The path is present from here on, so it can be dereferenced.
    platform::log::info(kLogDownloads, "download saved: " + outcome.saved->string());
    notify(app, download_saved_notification(*outcome.saved, settings_locale()), "saved download");
}

void report_refused_main_window_download(std::string_view url, std::string_view why) {
    platform::log::warn(kLogDownloads, "download of " + logged_url(url) + " refused: " + std::string(why));
}

}  // namespace lumovane
