#include "src/commands/download_notice.h"

#include "context/shell_constants.h"
#include "pages/page_assets.h"
#include "platform/core/utf8.h"
#include "platform/log/log.h"
#include "src/commands/notifications.h"
#include "src/texts/text_table.h"

namespace lumovane {
namespace {

// A data: URL holds the whole file; the log keeps its start.
constexpr std::size_t kLoggedUrlChars = 160;

const TextTable& download_texts() {
    static const TextTable table = TextTable::parse_builtin(page_assets::downloads_texts_json, {"downloadSaved"});
    return table;
}

std::string logged_url(std::string_view url) {
    std::string_view start = platform::utf8::prefix(url, kLoggedUrlChars);
    return std::string(start) + (start.size() < url.size() ? "…" : "");
}

}  // namespace

platform::services::Notification download_saved_notification(const std::filesystem::path& saved, Locale locale) {
    return {download_texts().text(locale, "downloadSaved"), platform::utf8::make_valid(saved.string()), std::nullopt};
}

void report_main_window_download(const platform::shell::DownloadOutcome& outcome) {
    if (!outcome.saved) {
        platform::log::error(kLogDownloads, "download of " + logged_url(outcome.url) + " failed: " + outcome.error);
        return;
    }
    platform::log::info(kLogDownloads, "download saved: " + outcome.saved->string());
    auto settings = load_desktop_runtime_config();
    auto shown = desktop_notification_client().show(
        download_saved_notification(*outcome.saved, settings.ok() ? settings->locale : Locale::En));
    if (!shown) platform::log::warn(kLogDownloads, "no notification of the saved download: " + shown.error());
}

}  // namespace lumovane
