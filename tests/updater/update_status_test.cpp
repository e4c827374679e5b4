/*
 * Checks how the stored update record, a running operation and release details held in memory are
 * merged into one status, and how that status is written as JSON. Most tests build a settings
 * value, pass it with a running version of 1.5.0 and a state view to
 * compose_desktop_update_status, and look only at the fields that come back. The last test takes
 * the longer path: it writes a settings file, starts an operation on a real runtime state and lets
 * build_desktop_update_status load and combine them, with the availability check reading the same
 * file.
 */
#include <gtest/gtest.h>

#include "src/texts/shared_messages.h"
#include "src/updater/update_status.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace lumovane;
using Kind = DesktopUpdateOperationKind;
using Phase = DesktopUpdateOperationPhase;
using State = DesktopUpdateState;

// The ready versions in the tables are chosen around this one: 1.6.0 is newer and may be offered,
// while 1.5.0 and 1.4.0 are not newer and must be withheld.
constexpr const char* kRunning = "1.5.0";

// Fills the check time, error, notes, date and link whatever the status and ready version are. A
// test can therefore tell a field that was withheld by a rule from one that was never stored: with
// Ready and 1.5.0 the record still holds "stored notes", yet the status must not show them.
DesktopRuntimeConfig settings_with(DesktopUpdateCheckStatus status, std::optional<std::string> ready_version) {
    DesktopRuntimeConfig settings;
    settings.updates.last_check_status = status;
    settings.updates.last_checked_at = "2024-06-01T10:00:00Z";
    settings.updates.last_error = "timed out";
    settings.updates.ready_version = std::move(ready_version);
    settings.updates.ready_notes = "stored notes";
    settings.updates.ready_release_date = "2024-05-30";
    settings.updates.ready_release_notes_url = "https://lumovane.com/r/stored";
    return settings;
}

// Builds an operation that has not begun a download: no download version, zero bytes and no total.
// An unknown total is an empty optional, not 0, so rows that need download figures spell out all
// six values themselves.
DesktopUpdateOperationView operation(Kind kind, Phase phase, bool can_cancel) {
    return DesktopUpdateOperationView{kind, phase, can_cancel, std::nullopt, 0, std::nullopt};
}

TEST(UpdateStatus, StateFollowsTheRecordWhenIdle) {
    using S = DesktopUpdateCheckStatus;
    struct {
        S status;
        std::optional<std::string> ready_version;
        State state;
        // One flag covers the ready version and its notes, date and link, because they must appear
        // or disappear together.
        bool shows_ready;
    } cases[] = {
        {S::NeverChecked, std::nullopt, State::NeverChecked, false},
        {S::Idle, std::nullopt, State::Idle, false},
        {S::UpToDate, std::nullopt, State::UpToDate, false},
        {S::Ready, "1.6.0", State::Available, true},
        // The ready version was installed meanwhile, or is older, or is not a version at all.
        {S::Ready, "1.5.0", State::UpToDate, false},
        {S::Ready, "1.4.0", State::UpToDate, false},
        {S::Ready, "next", State::UpToDate, false},
        {S::Ready, std::nullopt, State::UpToDate, false},
        // A failure keeps the found release on show.
        {S::CheckFailed, "1.6.0", State::CheckFailed, true},
        {S::DownloadFailed, std::nullopt, State::DownloadFailed, false},
        {S::InstallFailed, "1.6.0", State::InstallFailed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(update_check_status_name(c.status)) + " " + c.ready_version.value_or("-"));
        // The empty view holds no operation and no release, so whatever the status shows here
        // comes from the settings.
        auto status = compose_desktop_update_status(settings_with(c.status, c.ready_version), UpdaterConfigUsable::Yes,
                                                    kRunning, {});
        EXPECT_EQ(status.state, c.state);
        EXPECT_TRUE(status.can_manage_updates);
        EXPECT_FALSE(status.disabled_reason);
        EXPECT_EQ(status.ready_version, c.shows_ready ? c.ready_version : std::nullopt);
        EXPECT_EQ(status.release_notes, c.shows_ready ? std::optional<std::string>("stored notes") : std::nullopt);
        EXPECT_EQ(status.release_date, c.shows_ready ? std::optional<std::string>("2024-05-30") : std::nullopt);
        EXPECT_EQ(status.release_notes_url,
                  c.shows_ready ? std::optional<std::string>("https://lumovane.com/r/stored") : std::nullopt);
        // The check time and the last error do not depend on the ready version, so they are
        // expected in each row, even where the state is UpToDate.
        EXPECT_EQ(status.last_checked_at, "2024-06-01T10:00:00Z");
        EXPECT_EQ(status.last_error, "timed out");
    }
}

// A remote profile is judged before the updater configuration: the second row has both obstacles
// and must report UpdatesLocalRuntimeOnly, not UpdaterUnavailable.
TEST(UpdateStatus, DisabledReasonsAndWhatStillShows) {
    struct {
        RuntimeProfile profile;
        UpdaterConfigUsable config;
        std::optional<SharedMessage> reason;
    } cases[] = {
        {RuntimeProfile::Remote, UpdaterConfigUsable::Yes, SharedMessage::UpdatesLocalRuntimeOnly},
        {RuntimeProfile::Remote, UpdaterConfigUsable::No, SharedMessage::UpdatesLocalRuntimeOnly},
        {RuntimeProfile::Local, UpdaterConfigUsable::No, SharedMessage::UpdaterUnavailable},
        {RuntimeProfile::Local, UpdaterConfigUsable::Yes, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(runtime_profile_name(c.profile)) + (c.config == UpdaterConfigUsable::Yes ? " usable" : ""));
        auto settings = settings_with(DesktopUpdateCheckStatus::Ready, "1.6.0");
        settings.active_profile = c.profile;
        // Set explicitly so that the reason can be compared with the Korean text, which shows that
        // it is worded in the settings' locale.
        settings.locale = Locale::Ko;
        DesktopUpdateStateView view;
        // A running check is present in each row. Disabled must win over Checking when there is a
        // reason, and the last row shows that Checking comes through when there is none.
        view.operation = operation(Kind::UpdateWindow, Phase::Checking, true);
        auto status = compose_desktop_update_status(settings, c.config, kRunning, view);
        EXPECT_EQ(status.can_manage_updates, !c.reason);
        EXPECT_EQ(status.state, c.reason ? State::Disabled : State::Checking);
        if (c.reason) {
            EXPECT_EQ(status.disabled_reason, shared_message(*c.reason, Locale::Ko));
        } else {
            EXPECT_FALSE(status.disabled_reason);
        }
        // A cancellable operation stays cancellable, and the record is still shown.
        EXPECT_TRUE(status.can_cancel);
        EXPECT_EQ(status.ready_version, "1.6.0");
        EXPECT_EQ(status.release_notes, "stored notes");
        EXPECT_EQ(status.last_checked_at, "2024-06-01T10:00:00Z");
        EXPECT_EQ(status.last_error, "timed out");
    }
}

// A running operation sets the state by its phase, whatever its kind: Checking gives the same
// state for UpdateWindow and App. The record says UpToDate throughout, so any other state proves
// that the operation took precedence.
TEST(UpdateStatus, RunningOperationsShowTheirPhaseAndDownload) {
    struct {
        DesktopUpdateOperationView operation;
        State state;
    } cases[] = {
        {operation(Kind::UpdateWindow, Phase::Checking, true), State::Checking},
        {operation(Kind::App, Phase::Checking, false), State::Checking},
        {{Kind::UpdateWindow, Phase::Downloading, true, "1.6.0", 4096, 8192}, State::Downloading},
        {{Kind::UpdateWindow, Phase::Installing, false, "1.6.0", 8192, 8192}, State::Installing},
        {{Kind::App, Phase::Downloading, false, "1.6.0", 10, std::nullopt}, State::Downloading},
    };
    for (const auto& c : cases) {
        DesktopUpdateStateView view;
        view.operation = c.operation;
        auto status = compose_desktop_update_status(settings_with(DesktopUpdateCheckStatus::UpToDate, std::nullopt),
                                                    UpdaterConfigUsable::Yes, kRunning, view);
        EXPECT_EQ(status.state, c.state);
        // Whether cancelling is possible is copied from the operation and not worked out from the
        // phase: of the two Downloading rows, one allows it and the other does not.
        EXPECT_EQ(status.can_cancel, c.operation.can_cancel);
        EXPECT_EQ(status.download_version, c.operation.download_version);
        EXPECT_EQ(status.downloaded_bytes, c.operation.downloaded_bytes);
        // An unknown total stays empty even when bytes have arrived, as in the row with 10 bytes
        // and no total.
        EXPECT_EQ(status.download_total_bytes, c.operation.download_total);
    }
}

// Notes, date and link are each chosen separately: the value in memory is used if there is one,
// and the record fills the gap only when its ready version may be shown.
TEST(UpdateStatus, ReleaseFieldsComeFromMemoryFirstEachByItself) {
    DesktopUpdateStateView view;
    // The missing middle value is the release date. It is the one detail for which the two calls
    // below must give different answers.
    view.release = DesktopReleaseInfo{"memory notes", std::nullopt, "https://lumovane.com/r/memory"};
    // A release that is not newer: only memory has its details.
    auto up_to_date = compose_desktop_update_status(settings_with(DesktopUpdateCheckStatus::UpToDate, std::nullopt),
                                                    UpdaterConfigUsable::Yes, kRunning, view);
    EXPECT_EQ(up_to_date.state, State::UpToDate);
    EXPECT_EQ(up_to_date.release_notes, "memory notes");
    // The settings do hold 2024-05-30, but that date belongs to a ready version, and there is none
    // here. Falling back to it would put a stored date on a different release.
    EXPECT_FALSE(up_to_date.release_date);
    EXPECT_EQ(up_to_date.release_notes_url, "https://lumovane.com/r/memory");

    // With a usable ready version, a detail missing in memory comes from the record.
    auto available = compose_desktop_update_status(settings_with(DesktopUpdateCheckStatus::Ready, "1.6.0"),
                                                   UpdaterConfigUsable::Yes, kRunning, view);
    EXPECT_EQ(available.release_notes, "memory notes");
    EXPECT_EQ(available.release_date, "2024-05-30");
}

// Only a stored error that is exactly "Update failed" is translated. "Update failed: disk" begins
// the same way but carries a detail, so it must be shown unchanged.
TEST(UpdateStatus, GenericFailureIsLocalizedOtherErrorsAreNot) {
    struct {
        Locale locale;
        std::string stored;
        std::string shown;
    } cases[] = {
        {Locale::De, "Update failed", "Update fehlgeschlagen"},
        {Locale::It, "Update failed", "Aggiornamento non riuscito"},
        {Locale::En, "Update failed", "Update failed"},
        {Locale::De, "Update failed: disk", "Update failed: disk"},
        {Locale::Ja, "connection refused", "connection refused"},
    };
    for (const auto& c : cases) {
        auto settings = settings_with(DesktopUpdateCheckStatus::CheckFailed, std::nullopt);
        settings.locale = c.locale;
        settings.updates.last_error = c.stored;
        EXPECT_EQ(compose_desktop_update_status(settings, UpdaterConfigUsable::Yes, kRunning, {}).last_error, c.shown);
    }
}

// Pins the key order as well as the values. Empty optionals are written as null and keep their
// key, so a reader finds the same keys in each status.
TEST(UpdateStatus, JsonHasTheFifteenKeysInOrder) {
    DesktopUpdateStatus status;
    status.current_version = "1.5.0";
    status.can_manage_updates = true;
    status.state = State::Downloading;
    status.ready_version = "1.6.0";
    // The line break and the quotes must be escaped, while the slash in the closing tag stays as
    // it is.
    status.release_notes = "line 1\n\"quoted\" </script>";
    status.download_version = "1.6.0";
    // The largest unsigned 64-bit value. It must be written digit for digit; passing through a
    // double would round it up to 18446744073709551616.
    status.downloaded_bytes = 18446744073709551615u;
    EXPECT_EQ(serialize_desktop_update_status(status),
              R"({"current_version":"1.5.0","auto_check_enabled":true,"can_manage_updates":true,"can_cancel":false,)"
              R"("disabled_reason":null,"state":"downloading","ready_version":"1.6.0",)"
              R"("release_notes":"line 1\n\"quoted\" </script>","release_date":null,"release_notes_url":null,)"
              R"("last_checked_at":null,"last_error":null,"download_version":"1.6.0",)"
              R"("downloaded_bytes":18446744073709551615,"download_total_bytes":null})");
    // Once set, the optional total becomes a bare number. It is also the last key, which is why
    // the test can look for it at the end of the text.
    status.download_total_bytes = 20;
    status.disabled_reason = "why";
    std::string text = serialize_desktop_update_status(status);
    EXPECT_NE(text.find(R"("disabled_reason":"why")"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"("download_total_bytes":20})"));
}

// The names are indexed by the numeric value of the state, so reordering the enumerators breaks
// this test: 8 must stay "download_failed" and 9 "installing". A new state needs both a new name
// and a higher loop bound, since raising the bound alone reads past the array.
TEST(UpdateStatus, StateNames) {
    const char* names[] = {"disabled",        "never_checked", "idle",       "checking",      "up_to_date", "available",
                           "downloading",     "check_failed",  "download_failed", "installing", "install_failed"};
    for (int code = 0; code <= 10; ++code)
        EXPECT_EQ(serialize_desktop_update_state(static_cast<State>(code)), names[code]);
}

TEST(UpdateStatus, BuiltFromTheSettingsFileAndTheState) {
    lumovane::testing::TempDataHome home;
    DesktopUpdateRuntimeState state;
    // The operation is kept for the rest of the test. It gives the first status its Checking state
    // and must not hide Disabled later on.
    auto check = begin_update_check_operation(state, Kind::UpdateWindow);
    ASSERT_TRUE(check);

    // The test has written no settings yet, and building must still succeed.
    auto fresh = build_desktop_update_status(state, kRunning);
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    EXPECT_EQ(fresh->state, State::Checking);
    EXPECT_TRUE(fresh->can_cancel);
    EXPECT_EQ(fresh->current_version, kRunning);
    // An empty result means that updates are available; otherwise the result is the error that
    // stands in the way.
    EXPECT_FALSE(check_desktop_updates_available());

    auto remote = settings_with(DesktopUpdateCheckStatus::Ready, "1.6.0");
    remote.active_profile = RuntimeProfile::Remote;
    remote.remote_server = RemoteServer{"srv", "https://srv.example", "https://srv.example"};
    remote.locale = Locale::Fr;
    // The file is replaced between two builds on the same runtime state, so the next status must
    // come from a fresh read and not from remembered settings.
    home.write_settings(write_desktop_runtime_config(remote));
    auto disabled = build_desktop_update_status(state, kRunning);
    ASSERT_TRUE(disabled.ok()) << disabled.error();
    EXPECT_EQ(disabled->state, State::Disabled);
    const auto remote_only = check_desktop_updates_available();
    ASSERT_TRUE(remote_only);
    EXPECT_EQ(remote_only->message, shared_message(SharedMessage::UpdatesLocalRuntimeOnly, Locale::Fr));
    EXPECT_TRUE(remote_only->is(DesktopUpdateErrorKind::LocalRuntimeOnly));

    // JSON that breaks off after the colon, so loading must fail.
    home.write_settings("{\"active_profile\":");
    // The expected text is taken from the loader itself. Both callers must pass it on unchanged,
    // and the parser's wording is not pinned here.
    std::string loader_error = load_desktop_runtime_config().error();
    auto broken = build_desktop_update_status(state, kRunning);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error(), loader_error);
    const auto unreadable = check_desktop_updates_available();
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->message, loader_error);
    // Unreadable settings are reported under a different kind from a remote profile, so a caller
    // can tell the two apart without comparing texts.
    EXPECT_TRUE(unreadable->is(DesktopUpdateErrorKind::Unavailable));
}

}  // namespace
