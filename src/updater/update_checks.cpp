#include "src/updater/update_checks.h"

#include <memory>
#include <utility>

#include "context/shell_constants.h"
#include "platform/async/round_trip.h"
#include "platform/log/log.h"
#include "platform/rfc3339/rfc3339.h"
#include "src/updater/update_client.h"
#include "src/updater/update_preferences.h"
#include "src/updater/update_texts.h"

namespace lumovane {
namespace {

using Found = std::optional<DesktopUpdateRelease>;

UpdateCheckOutcome record_check_result(const UpdateCheckHost& host, const std::string& checked_at,
                                       platform::Result<Found> checked) {
    if (!checked) {
        if (checked.failed_with(DesktopUpdateErrorKind::Failed))
            record_update_failure(checked_at, DesktopUpdateCheckStatus::CheckFailed, checked.error());
        return std::move(checked).take_error();
    }
    Found& release = checked.value();
    if (!release) {
        clear_ready_update(*host.state);
        (void)write_update_up_to_date_preferences(checked_at);
        return std::optional<std::string>();
    }
    DesktopReleaseInfo info = release_info_of(*release);
    if (is_newer_version(host.running_version, release->version)) {
        std::string version = release->version;
        store_ready_update(*host.state, ReadyDesktopUpdate{std::move(*release), info});
        record_update_ready(checked_at, version, info);
        return std::optional<std::string>(std::move(version));
    }
    // The running version itself, reported so that its notes can be shown.
    clear_ready_update(*host.state);
    store_release_info(*host.state, std::move(info));
    (void)write_update_up_to_date_preferences(checked_at);
    return std::optional<std::string>();
}

// One check for the operation `id`, which it ends; the main page is not told.
UpdateCheckOutcome check_and_record(const UpdateCheckHost& host, const DesktopUpdaterConfig& config, uint64_t id,
                                    std::optional<UpdateCancelReceiver> cancel) {
    const std::string checked_at = now_rfc3339();
    auto outcome = [&]() -> UpdateCheckOutcome {
        auto updater = build_desktop_updater(config, UpdateVersionAcceptance::AtLeastCurrent);
        if (!updater) {
            record_update_failure(checked_at, DesktopUpdateCheckStatus::CheckFailed, updater.error());
            return std::move(updater).take_error();
        }
        updater->extra_ca_file = host.extra_ca_file;
        return record_check_result(host, checked_at,
                                   fetch_update_release(updater.value(), host.running_version, cancel));
    }();
    finish_update_operation(*host.state, id);
    cancel.reset();
    return outcome;
}

void tell_status_changed(const UpdateCheckHost& host) {
    if (host.emit_status_changed) host.emit_status_changed();
}

void schedule_auto_check_pass(platform::async::Runtime& runtime, std::chrono::seconds delay,
                              std::shared_ptr<const std::pair<UpdateCheckHost, DesktopUpdaterConfig>> loop) {
    runtime.run_after(delay, [&runtime, loop] {
        // The pass does network and file work: it belongs on the blocking pool.
        runtime.post_blocking([&runtime, loop] {
            (void)run_auto_update_check_pass(loop->first, loop->second);
            schedule_auto_check_pass(runtime, kAutoCheckPause, loop);
        });
    });
}

}  // namespace

DesktopReleaseInfo release_info_of(const DesktopUpdateRelease& release) {
    return {release_notes_normalize(release.notes), format_release_date(release.date),
            release_notes_url_from_manifest(release.document)};
}

bool is_auto_update_check_due(const DesktopRuntimeConfig& settings, std::chrono::system_clock::time_point now) {
    if (settings.active_profile == RuntimeProfile::Remote) return false;
    const DesktopUpdatePreferences& record = settings.updates;
    if (!record.auto_check_enabled) return false;
    if (!record.last_checked_at) return true;
    auto last = platform::rfc3339::parse_date_time(*record.last_checked_at);
    if (!last) return true;
    const bool after_failure = record.last_check_status == DesktopUpdateCheckStatus::CheckFailed ||
                               record.last_check_status == DesktopUpdateCheckStatus::DownloadFailed;
    const std::chrono::seconds interval = after_failure ? kAutoCheckIntervalAfterFailure : kAutoCheckInterval;
    // Whole seconds and a non-negative nanosecond part, so that no year the
    // parser accepts can overflow.
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    int64_t seconds = now_seconds.count() - last->unix_seconds();
    int64_t nanos = (since_epoch - now_seconds).count() - static_cast<int64_t>(last->nanosecond());
    if (nanos < 0) --seconds;
    return seconds >= interval.count();
}

UpdateCheckOutcome run_desktop_update_check(const UpdateCheckHost& host, const DesktopUpdaterConfig& config,
                                            uint64_t id, std::optional<UpdateCancelReceiver> cancel) {
    UpdateCheckOutcome outcome = check_and_record(host, config, id, std::move(cancel));
    tell_status_changed(host);
    return outcome;
}

std::optional<UpdateLogLine> run_auto_update_check_pass(const UpdateCheckHost& host,
                                                        const DesktopUpdaterConfig& config) {
    auto outcome = [&]() -> std::optional<UpdateCheckOutcome> {
        auto settings = load_desktop_runtime_config();
        if (!settings)
            return UpdateCheckOutcome(update_error::failed("failed to load desktop config: " + settings.error()));
        if (!is_auto_update_check_due(*settings, std::chrono::system_clock::now())) return std::nullopt;
        auto started = begin_update_check_operation(*host.state, DesktopUpdateOperationKind::Automatic);
        if (!started) return UpdateCheckOutcome(update_error::already_running());
        return run_desktop_update_check(host, config, started->id, std::nullopt);
    }();
    if (!outcome) return std::nullopt;
    UpdateLogLine line;
    if (!*outcome) {
        line = {UpdateLogLine::Level::Warning,
                "Lumovane desktop updater check failed: " + outcome->error()};
        platform::log::warn(kLogDesktopUpdater, line.message);
    } else {
        const std::optional<std::string>& version = outcome->value();
        line.message = version ? "Lumovane desktop update " + *version + " is available"
                               : std::string("Lumovane desktop updater found no update");
        platform::log::info(kLogDesktopUpdater, line.message);
    }
    return line;
}

void start_desktop_updater_auto_check_loop(platform::async::Runtime& runtime, UpdateCheckHost host,
                                           DesktopUpdaterConfig config) {
    auto loop = std::make_shared<const std::pair<UpdateCheckHost, DesktopUpdaterConfig>>(std::move(host),
                                                                                          std::move(config));
    schedule_auto_check_pass(runtime, kFirstAutoCheckDelay, std::move(loop));
}

platform::Result<UsableDesktopUpdater> usable_desktop_updater() {
    if (auto unavailable = check_desktop_updates_available()) return std::move(*unavailable);
    auto settings = load_desktop_runtime_config();
    const Locale locale = settings ? settings->locale : Locale::En;
    auto config = parse_desktop_updater_config();
    if (!config) return platform::make_error(config.error());
    if (!*config) return update_error::updater_unavailable(locale);
    return UsableDesktopUpdater{std::move(**config), locale};
}

platform::Result<bool> start_update_window_check(const UpdateCheckHost& host, const DesktopUpdaterConfig& config) {
    auto started = begin_update_check_operation(*host.state, DesktopUpdateOperationKind::UpdateWindow);
    if (!started) return false;
    const uint64_t id = started->id;
    const bool queued = platform::async::run_blocking_then_on_main(
        [host, config, id, cancel = std::move(started->cancel_receiver)]() mutable {
            UpdateCheckOutcome outcome = check_and_record(host, config, id, std::move(cancel));
            // A found release or none is read from the status; a cancel is the user's.
            if (!outcome && !outcome.failed_with(DesktopUpdateErrorKind::Canceled))
                platform::log::warn(kLogDesktopUpdater, "desktop update window check failed: " + outcome.error());
        },
        [host] { tell_status_changed(host); },
        // Shutting down: the operation must not stay behind as running (a
        // check that ran has ended it already).
        [state = host.state, id] { finish_update_operation(*state, id); });
    if (!queued) return platform::make_error("the update check could not be started: the shell is shutting down");
    return true;
}

platform::Result<DesktopUpdateStatus> check_desktop_updates_now(const UpdateCheckHost& host) {
    auto usable = TRY(usable_desktop_updater());
    const Locale locale = usable.locale;
    auto started = begin_update_check_operation(*host.state, DesktopUpdateOperationKind::App);
    if (!started) return platform::make_error(localized_update_error_message(update_error::already_running(), locale));
    UpdateCheckOutcome outcome = run_desktop_update_check(host, usable.config, started->id, std::nullopt);
    if (!outcome) return platform::make_error(localized_update_error_message(outcome.error_value(), locale));
    return build_desktop_update_status(*host.state, host.running_version);
}

platform::Result<DesktopUpdateStatus> set_update_auto_check_enabled(DesktopUpdateRuntimeState& state,
                                                                    std::string_view running_version, bool enabled) {
    if (auto unavailable = check_desktop_updates_available()) return std::move(*unavailable);
    TRY_STATUS(write_update_auto_check_preference(enabled));
    return build_desktop_update_status(state, running_version);
}

}  // namespace lumovane
