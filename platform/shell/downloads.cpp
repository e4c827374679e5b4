// The web engine's downloads, saved by the shell itself. The engine's own
// way, the download folder with overwriting off, fails on a name that is
// taken and then deletes the file that had it; here the engine writes into a
// private folder made for the download, and the finished file is moved to a
// free name.

#include "platform/shell/downloads.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/download_files.h"
#include "platform/shell/app_core.h"
#include "platform/shell/shell_log.h"

namespace platform::shell {

std::filesystem::path user_download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return folder;
    return g_get_home_dir();
}

namespace {

// One download, from its start to its end; it lives as long as the engine's
// download object.
struct DownloadJob {
    std::weak_ptr<AppCore> core;
    DownloadOptions options;
    std::string url;
    std::optional<downloads::StagedFile> staged;
    std::string name;
    std::string error;
    bool reported = false;

    ~DownloadJob() {
        if (staged) downloads::discard_staged_file(*staged);
    }
};

constexpr char kJobKey[] = "platform-shell-download";

DownloadJob* download_job_of(WebKitDownload* download) {
    return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

void report_download(DownloadJob& job, DownloadOutcome outcome) {
    if (std::exchange(job.reported, true) || !job.options.on_outcome) return;
    try {
        job.options.on_outcome(outcome);
    } catch (const std::exception& e) {
        log_shell(LogLevel::Error, std::string("download observer failed: ") + e.what());
    } catch (...) {
        log_shell(LogLevel::Error, "download observer failed");
    }
}

gboolean on_download_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    DownloadJob* job = download_job_of(download);
    if (!job) return FALSE;
    const std::string name = downloads::safe_file_name(suggested ? suggested : "", job->options.fallback_name);
    const std::filesystem::path folder = job->options.folder.empty() ? user_download_folder() : job->options.folder;
    auto staged = downloads::stage_file(folder, name);
    if (!staged) {
        job->error = staged.error();
        webkit_download_cancel(download);
        return TRUE;
    }
    GCharPtr uri(g_filename_to_uri(staged->file.c_str(), nullptr, nullptr));
    if (!uri) {
        job->error = "cannot name the file " + staged->file.string();
        downloads::discard_staged_file(*staged);
        webkit_download_cancel(download);
        return TRUE;
    }
    job->name = staged->name;
    job->staged = std::move(staged).value();
    // The private folder is empty: the engine creates the file, exclusively.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadJob* job = download_job_of(download);
    if (job && job->error.empty()) job->error = error && error->message ? error->message : "the download failed";
}

// After a failure too, which the engine signals first.
void on_download_finished(WebKitDownload* download, gpointer) {
    DownloadJob* job = download_job_of(download);
    if (!job) return;
    if (auto core = job->core.lock())
        std::erase_if(core->downloads.running, [download](const auto& running) { return running.get() == download; });
    if (job->reported) return;
    DownloadOutcome outcome;
    outcome.url = job->url;
    outcome.name = job->name;
    if (job->error.empty() && job->staged) {
        auto saved = downloads::save_staged_file(*job->staged);
        if (saved)
            outcome.saved = std::move(saved).value();
        else
            outcome.error = saved.error();
    } else {
        outcome.error = job->error.empty() ? "the download ended before it had a destination" : job->error;
    }
    if (job->staged) downloads::discard_staged_file(*std::exchange(job->staged, std::nullopt));
    report_download(*job, std::move(outcome));
}

std::shared_ptr<Window::Record> window_of_view(AppCore& core, WebKitWebView* view) {
    if (!view) return nullptr;
    std::lock_guard lock(core.windows_mutex);
    for (const auto& [label, record] : core.windows)
        if (record->webview == view) return record;
    return nullptr;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock();
    auto record = core ? window_of_view(*core, webkit_download_get_web_view(download)) : nullptr;
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!record || !record->downloads) {
        log_shell(LogLevel::Warn, "a download was refused: its window saves no downloads");
        webkit_download_cancel(download);
        return;
    }
    auto* job = new DownloadJob{core, *record->downloads, url ? url : "", std::nullopt, {}, {}, false};
    g_object_set_data_full(G_OBJECT(download), kJobKey, job, [](gpointer p) { delete static_cast<DownloadJob*>(p); });
    core->downloads.running.emplace_back(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

constexpr char kEndedByExit[] = "the application ended before the download finished";

}  // namespace

void end_running_downloads(AppCore& core) {
    PLATFORM_EXPECT_MAIN_THREAD();
    for (const GRef<WebKitDownload>& download : std::exchange(core.downloads.running, {})) {
        if (DownloadJob* job = download_job_of(download.get()); job && !job->reported) {
            // Reported and removed first: the engine may tell of the
            // cancel at once, or never, as the process ends.
            if (job->staged) downloads::discard_staged_file(*std::exchange(job->staged, std::nullopt));
            report_download(*job, DownloadOutcome{job->url, std::nullopt, kEndedByExit, job->name, true});
        }
        webkit_download_cancel(download.get());
    }
}

void remove_abandoned_downloads(AppCore& core, const DownloadOptions& options) {
    const std::string folder = (options.folder.empty() ? user_download_folder() : options.folder).string();
    if (std::find(core.downloads.swept_folders.begin(), core.downloads.swept_folders.end(), folder) !=
        core.downloads.swept_folders.end())
        return;
    core.downloads.swept_folders.push_back(folder);
    // A folder on a slow or gone file system holds up no window.
    (void)async::Runtime::shared().post_blocking([folder] { downloads::remove_abandoned_staging_folders(folder); });
}

void connect_downloads(AppCore& core) {
    PLATFORM_EXPECT_MAIN_THREAD();
    g_signal_connect_data(
        core.web_context.get(), "download-started", G_CALLBACK(on_download_started),
        new std::weak_ptr<AppCore>(core.weak_from_this()),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<AppCore>*>(data); }, GConnectFlags(0));
}

}  // namespace platform::shell
