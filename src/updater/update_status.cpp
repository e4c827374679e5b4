/*
 * Derives the status the update page shows and writes it as JSON. build_desktop_update_status
 * gathers the settings, whether the built-in configuration is usable, and a copy of the runtime
 * state, then hands them to compose_desktop_update_status, where all the precedence rules live.
 * Since the view is a copy, composing needs no lock, and the result may already be behind a
 * running download. The serializers share one writer function, so the text form and the value form
 * carry the same keys. The availability test applies the same disabled rule without looking at any
 * running operation.
 */
#include "src/updater/update_status.h"

#include "platform/json/json_writer.h"
#include "src/updater/update_texts.h"
#include "src/updater/updater_config.h"

namespace lumovane {
namespace {

// A parse error and a configuration that parsed to nothing both count as No, so the caller can't
// tell them apart.
UpdaterConfigUsable builtin_config_usable() {
    auto config = parse_desktop_updater_config();
    return config.ok() && config->has_value() ? UpdaterConfigUsable::Yes : UpdaterConfigUsable::No;
}

// No default label, so a compiler that warns about unhandled enumerators points here when a phase
// is added. The final return only covers a value outside the enum.
DesktopUpdateState state_of_phase(DesktopUpdateOperationPhase phase) {
    switch (phase) {
    case DesktopUpdateOperationPhase::Checking: return DesktopUpdateState::Checking;
    case DesktopUpdateOperationPhase::Downloading: return DesktopUpdateState::Downloading;
    case DesktopUpdateOperationPhase::Installing: return DesktopUpdateState::Installing;
    }
    return DesktopUpdateState::Checking;
}

// A stored Ready says only that a version was newer when it was recorded. Once that version is the
// running one, usable_ready_version is false and the record reads as UpToDate instead of offering
// the same version again.
DesktopUpdateState state_of_record(DesktopUpdateCheckStatus status, bool usable_ready_version) {
    switch (status) {
    case DesktopUpdateCheckStatus::NeverChecked: return DesktopUpdateState::NeverChecked;
    case DesktopUpdateCheckStatus::Idle: return DesktopUpdateState::Idle;
    case DesktopUpdateCheckStatus::UpToDate: return DesktopUpdateState::UpToDate;
    case DesktopUpdateCheckStatus::Ready:
        return usable_ready_version ? DesktopUpdateState::Available : DesktopUpdateState::UpToDate;
    case DesktopUpdateCheckStatus::CheckFailed: return DesktopUpdateState::CheckFailed;
    case DesktopUpdateCheckStatus::DownloadFailed: return DesktopUpdateState::DownloadFailed;
    case DesktopUpdateCheckStatus::InstallFailed: return DesktopUpdateState::InstallFailed;
    }
    return DesktopUpdateState::NeverChecked;
}

}  // namespace

std::string_view serialize_desktop_update_state(DesktopUpdateState state) {
    // Indexed by the enum's numeric value, so the order must follow DesktopUpdateState exactly:
    // Checking is 3 and picks "checking", Installing is 9 and picks "installing". A state added to
    // the enum needs its name at the same position, or the lookup shifts or runs past the end.
    static constexpr std::string_view kNames[] = {
        "disabled",    "never_checked", "idle",         "checking",        "up_to_date",    "available",
        "downloading", "check_failed",  "download_failed", "installing", "install_failed",
    };
    return kNames[static_cast<std::size_t>(state)];
}

namespace {

// Passed as a function to both written_text and written_value, so a key added here appears in both
// forms.
void write_desktop_update_status(platform::json::Writer& w, const DesktopUpdateStatus& status) {
    auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
        w.key(key);
        w.string_or_null(value ? &*value : nullptr);
    };
    w.begin_object();
    w.key("current_version");
    w.string(status.current_version);
    w.key("auto_check_enabled");
    w.boolean(status.auto_check_enabled);
    w.key("can_manage_updates");
    w.boolean(status.can_manage_updates);
    w.key("can_cancel");
    w.boolean(status.can_cancel);
    optional_text("disabled_reason", status.disabled_reason);
    w.key("state");
    w.string(serialize_desktop_update_state(status.state));
    optional_text("ready_version", status.ready_version);
    optional_text("release_notes", status.release_notes);
    optional_text("release_date", status.release_date);
    optional_text("release_notes_url", status.release_notes_url);
    optional_text("last_checked_at", status.last_checked_at);
    optional_text("last_error", status.last_error);
    optional_text("download_version", status.download_version);
    w.key("downloaded_bytes");
    w.unsigned_integer(status.downloaded_bytes);
    w.key("download_total_bytes");
    // An unknown total is null, which differs from a total of 0; downloaded_bytes has no such
    // absent form and is 0 when nothing runs.
    if (status.download_total_bytes) {
        w.unsigned_integer(*status.download_total_bytes);
    } else {
        w.null();
    }
    w.end_object();
}

}  // namespace

std::string serialize_desktop_update_status(const DesktopUpdateStatus& status) {
    return platform::json::written_text(write_desktop_update_status, status);
}

platform::json::Value update_status_value(const DesktopUpdateStatus& status) {
    return platform::json::written_value(write_desktop_update_status, status);
}

std::optional<platform::Error> desktop_updates_disabled_reason(const DesktopRuntimeConfig& settings,
                                                               UpdaterConfigUsable config) {
    // The profile is tested first, so a remote profile with an unusable configuration reports the
    // local runtime reason.
    if (settings.active_profile == RuntimeProfile::Remote) return update_error::local_runtime_only(settings.locale);
    if (config == UpdaterConfigUsable::No) return update_error::updater_unavailable(settings.locale);
    return std::nullopt;
}

DesktopUpdateStatus compose_desktop_update_status(const DesktopRuntimeConfig& settings, UpdaterConfigUsable config,
                                                  std::string_view running_version,
                                                  const DesktopUpdateStateView& view) {
    const DesktopUpdatePreferences& record = settings.updates;
    DesktopUpdateStatus status;
    status.current_version = std::string(running_version);
    status.auto_check_enabled = record.auto_check_enabled;
    // can_manage_updates is derived from this text being absent, so exactly one of the two holds:
    // a reason, or permission to manage.
    if (auto reason = desktop_updates_disabled_reason(settings, config))
        status.disabled_reason = std::move(reason->message);
    status.can_manage_updates = !status.disabled_reason;

    // Decides whether the recorded release still counts. With 1.5.0 recorded and 1.4.2 running it
    // does; after the update to 1.5.0 it does not, and the version, the stored release details and
    // the Available state all drop out together, though the record itself is left as it is.
    const bool usable_ready_version =
        record.ready_version && is_newer_version(running_version, *record.ready_version);
    if (usable_ready_version) status.ready_version = record.ready_version;

    // Precedence: disabled, then the running operation, then the last recorded result. If the
    // profile turns remote during a download, the state is Disabled while the download fields
    // below are still filled from the operation.
    if (!status.can_manage_updates) {
        status.state = DesktopUpdateState::Disabled;
    } else if (view.operation) {
        status.state = state_of_phase(view.operation->phase);
    } else {
        status.state = state_of_record(record.last_check_status, usable_ready_version);
    }

    // Each release field by itself: from memory, else from the record of a usable ready version.
    auto release_field = [&](std::optional<std::string> DesktopReleaseInfo::*member,
                             const std::optional<std::string>& stored) -> std::optional<std::string> {
        // Chosen field by field, not release by release: if memory holds notes but no date, the
        // notes come from memory and the date from the record.
        if (view.release && (*view.release).*member) return (*view.release).*member;
        if (usable_ready_version) return stored;
        return std::nullopt;
    };
    status.release_notes = release_field(&DesktopReleaseInfo::release_notes, record.ready_notes);
    status.release_date = release_field(&DesktopReleaseInfo::release_date, record.ready_release_date);
    status.release_notes_url = release_field(&DesktopReleaseInfo::release_notes_url, record.ready_release_notes_url);

    status.last_checked_at = record.last_checked_at;
    status.last_error = record.last_error;
    // Compares the whole text with the English marker that first_error_line stores for a blank
    // error. "Update failed" is translated, "Update failed: timeout" stays as stored, and an
    // absent error compares unequal. Only this copy changes, never the settings record.
    if (status.last_error == kGenericUpdateFailure)
        status.last_error = std::string(localized_generic_update_failure(settings.locale));

    // Without an operation the struct's defaults stand: not cancellable, no version, 0 bytes, no
    // total.
    if (view.operation) {
        status.can_cancel = view.operation->can_cancel;
        status.download_version = view.operation->download_version;
        status.downloaded_bytes = view.operation->downloaded_bytes;
        status.download_total_bytes = view.operation->download_total;
    }
    return status;
}

platform::Result<DesktopUpdateStatus> build_desktop_update_status(DesktopUpdateRuntimeState& state,
                                                                  std::string_view running_version) {
    // A settings error returns here, before the runtime state is touched.
    DesktopRuntimeConfig settings = TRY(load_desktop_runtime_config());
    UpdaterConfigUsable config = builtin_config_usable();
    DesktopUpdateStateView view = read_update_state_view(state);
    return compose_desktop_update_status(settings, config, running_version, view);
}

std::optional<platform::Error> check_desktop_updates_available() {
    auto settings = load_desktop_runtime_config();
    // The loader's text is wrapped as Unavailable, the kind that localized_update_error_message
    // passes through unchanged.
    if (!settings) return update_error::unavailable(settings.error());
    return desktop_updates_disabled_reason(*settings, builtin_config_usable());
}

}  // namespace lumovane
