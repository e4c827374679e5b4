#include "src/commands/local_data_reset.h"

#include <exception>

#include "context/app_identity.h"
#include "platform/core/dirs.h"
#include "platform/core/stderr_line.h"
#include "platform/core/utf8.h"
#include "platform/core/write_hold.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/data_archive.h"
#include "src/runtime/local/local_runtime.h"
#include "src/texts/startup_error_texts.h"

namespace lumovane {

namespace fs = std::filesystem;

namespace {

static_assert(kResetTextKeys.size() == static_cast<std::size_t>(ResetText::StopFailed) + 1,
              "one table key for each reset text row");

// Paths in messages: their text, any bytes that are not UTF-8 replaced.
std::string path_text(const fs::path& path) { return platform::utf8::make_valid(path.native()); }

std::string labelled(ResetText row, Locale locale, std::string_view value) {
    std::string text(reset_text(row, locale));
    text += ": ";
    text += value;
    return text;
}

// The stop's own fault, as the reset reports it.
std::optional<std::string> stop_fault(const std::function<void()>& stop) {
    try {
        stop();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown panic payload");
    }
    return std::nullopt;
}

// The steps in their order; the failure says where the data was left.
std::variant<fs::path, ResetFailure> run_steps(CredentialRecoveryKind kind, Locale locale,
                                               const LocalDataResetSteps& steps) {
    if (auto fault = stop_fault(steps.stop_runtime))
        return ResetFailure{ResetData::InPlace, labelled(ResetText::StopFailed, locale, *fault), {}};
    auto data_dir = steps.data_dir();
    if (!data_dir) return ResetFailure{ResetData::InPlace, data_dir.error(), {}};

    // From here nothing of this process may make the directory again (a log
    // line, a settings or window-state write, a runtime start): it would
    // stand where a restore has to go, or where the restarted program must
    // start afresh.
    platform::hold_writes(*data_dir);
    auto archived = steps.archive(*data_dir);
    if (!archived) {
        platform::release_writes(*data_dir);
        return ResetFailure{ResetData::InPlace, archived.error(), {}};
    }
    const fs::path backup = std::move(archived).value();
    if (kind != CredentialRecoveryKind::CredentialKeyUnusable) return backup;

    // Deleted only now: never while the encrypted data it opens is in place.
    auto deleted = steps.delete_key();
    if (deleted) return backup;
    auto restored = steps.restore(backup, *data_dir);
    if (restored) {
        platform::release_writes(*data_dir);
        return ResetFailure{ResetData::InPlace,
                            labelled(ResetText::KeyNotDeletedRestored, locale, deleted.error()) + "\n" +
                                labelled(ResetText::OriginalDir, locale, path_text(*data_dir)),
                            {}};
    }
    // The hold stays: the user is told to move the backup back by hand, and
    // a directory made meanwhile would stand in its way.
    return ResetFailure{ResetData::Archived,
                        labelled(ResetText::KeyNotDeleted, locale, deleted.error()) + "\n" +
                            labelled(ResetText::RestoreFailed, locale, restored.error()) + "\n" +
                            labelled(ResetText::OriginalDir, locale, path_text(*data_dir)),
                        backup};
}

}  // namespace

std::string_view reset_text(ResetText row, Locale locale) {
    return startup_error_texts().text(locale, kResetTextKeys[static_cast<std::size_t>(row)]);
}

std::string reset_failure_text(const ResetFailure& failure, Locale locale) {
    std::string detail = failure.message;
    if (failure.data == ResetData::Archived) {
        detail += "\n";
        detail += reset_text(ResetText::BackupAt, locale);
        detail += " ";
        detail += path_text(failure.backup);
        detail += "\n";
        detail += reset_text(ResetText::DoNotRetry, locale);
    }
    return labelled(ResetText::Title, locale, detail);
}

LocalDataResetSteps local_data_reset_steps(AppState& state) {
    LocalDataResetSteps steps;
    steps.stop_runtime = [&state] { stop_local_runtime(state); };
    steps.data_dir = [] { return platform::dirs::app_data_dir(kAppIdentifier); };
    steps.archive = [](const fs::path& dir) { return archive_app_data_dir(dir); };
    steps.delete_key = [] { return delete_credential_key(kAppIdentifier); };
    steps.restore = [](const fs::path& backup, const fs::path& dir) { return restore_app_data_dir(backup, dir); };
    return steps;
}

std::string archived_data_line(const fs::path& backup) {
    return "archived unrecoverable Lumovane data at " + path_text(backup) + " before local data reset";
}

DataResetOutcome reset_local_data(AppState& state, Locale locale, const LocalDataResetSteps& steps) {
    auto kind = take_credential_recovery_state(state);
    if (!kind) return ResetRejected{"Credential recovery reset is not authorized for this desktop runtime."};

    auto ran = run_steps(*kind, locale, steps);
    if (auto* backup = std::get_if<fs::path>(&ran)) {
        platform::write_stderr_line(archived_data_line(*backup));
        complete_credential_recovery(state);
        return ResetDone{*backup};
    }
    ResetFailure failure = std::get<ResetFailure>(std::move(ran));
    std::string text = reset_failure_text(failure, locale);
    if (failure.data == ResetData::InPlace) {
        // Pending again with the same kind: the page offers the reset anew.
        resume_credential_recovery(state);
        record_startup_failure(state, text, *kind);
    } else {
        // Retrying would archive whatever stands at the data path now.
        complete_credential_recovery(state);
        record_startup_failure(state, text, std::nullopt);
    }
    return ResetFailed{std::move(failure), std::move(text)};
}

}  // namespace lumovane
