/*
 * Runs the update-preference writers against real settings files and reads the outcome back
 * through the loader, so saving and loading are covered together. Most of the tests call several
 * writers in a row, because the point is which members a later write changes, clears or keeps. The
 * write_ functions return a result that the tests check, while the record_ functions return
 * nothing to check and are judged by the file they leave behind. The last test names its directory
 * explicitly and needs no fixture.
 */
#include <gtest/gtest.h>

#include "src/updater/update_preferences.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace lumovane;
using Status = DesktopUpdateCheckStatus;

// Settings files in a temporary XDG_DATA_HOME, read back through the loader.
class UpdatePreferencesFile : public ::testing::Test {
protected:
    // Goes through the loader on each call, so a test compares what was saved and not a copy it
    // kept. A failed load is recorded as a test failure and gives default preferences, which lets
    // the caller carry on without dereferencing an error.
    DesktopUpdatePreferences stored() {
        auto settings = load_desktop_runtime_config();
        EXPECT_TRUE(settings.ok()) << settings.error();
        return settings.ok() ? settings->updates : DesktopUpdatePreferences{};
    }

    // A file whose `updates` has only its required members, and a remembered notification.
    void write_minimal_file() {
        // The German locale, the tray flag and version 1.4.0 are here to be found again after the
        // writes. The check time and the ready_ members are left out, so the first write starts
        // from a file without them.
        home_.write_settings(R"({"active_profile":"local","remote_server":null,"show_tray_icon":true,"locale":"de",)"
                             R"("global_shortcut":null,"updates":{"auto_check_enabled":true,)"
                             R"("last_check_status":"never_checked","last_notified_ready_version":"1.4.0"}})");
    }

    lumovane::testing::TempDataHome home_;
};

TEST_F(UpdatePreferencesFile, ReadyThenUpToDateSetsAndClearsTheFourReadyMembers) {
    write_minimal_file();
    ASSERT_TRUE(write_update_ready_preferences("2024-06-01T10:00:00Z", "1.6.0",
                                               {"notes", "2024-05-30", "https://lumovane.com/r/1.6.0"})
                    .ok());
    auto ready = stored();
    EXPECT_EQ(ready.last_check_status, Status::Ready);
    EXPECT_EQ(ready.last_checked_at, "2024-06-01T10:00:00Z");
    EXPECT_EQ(ready.ready_version, "1.6.0");
    EXPECT_EQ(ready.ready_notes, "notes");
    EXPECT_EQ(ready.ready_release_date, "2024-05-30");
    EXPECT_EQ(ready.ready_release_notes_url, "https://lumovane.com/r/1.6.0");
    EXPECT_FALSE(ready.last_error);

    ASSERT_TRUE(write_update_up_to_date_preferences("2024-06-02T10:00:00Z").ok());
    auto up_to_date = stored();
    EXPECT_EQ(up_to_date.last_check_status, Status::UpToDate);
    EXPECT_EQ(up_to_date.last_checked_at, "2024-06-02T10:00:00Z");
    // These are optionals, so the chain asks whether one still holds a value; even an empty string
    // left behind would fail.
    EXPECT_FALSE(up_to_date.ready_version || up_to_date.ready_notes || up_to_date.ready_release_date ||
                 up_to_date.ready_release_notes_url || up_to_date.last_error);
    // Written out as nulls, every key present.
    std::string text = lumovane::testing::read_file(home_.settings_file());
    // Looks at the raw text because the loader also accepts a file without this key, as the
    // minimal file shows, so loading alone would not prove that it was written.
    EXPECT_NE(text.find("\"ready_version\": null"), std::string::npos) << text;

    // Other settings and the remembered notification are untouched by every write.
    auto settings = load_desktop_runtime_config();
    ASSERT_TRUE(settings.ok());
    EXPECT_TRUE(settings->show_tray_icon);
    EXPECT_EQ(settings->locale, Locale::De);
    EXPECT_EQ(up_to_date.last_notified_ready_version, "1.4.0");
}

// The second write has a new version but no details. The notes, date and URL of 1.6.0 must
// disappear, or they would be shown as belonging to 1.7.0.
TEST_F(UpdatePreferencesFile, AbsentReadyDetailsAreStoredAsNull) {
    ASSERT_TRUE(write_update_ready_preferences("t", "1.6.0", {"old notes", "2024-01-01", "https://a.example"}).ok());
    ASSERT_TRUE(write_update_ready_preferences("t2", "1.7.0", {}).ok());
    auto ready = stored();
    EXPECT_EQ(ready.ready_version, "1.7.0");
    EXPECT_FALSE(ready.ready_notes || ready.ready_release_date || ready.ready_release_notes_url);
}

// The switch replaces only the never-checked status. Turning it back on leaves Idle alone, and a
// later CheckFailed survives another change together with its time, so changing the setting does
// not wipe the result of a real check.
TEST_F(UpdatePreferencesFile, AutoCheckSwitchMovesNeverCheckedToIdleOnce) {
    ASSERT_TRUE(write_update_auto_check_preference(false).ok());
    auto off = stored();
    EXPECT_FALSE(off.auto_check_enabled);
    EXPECT_EQ(off.last_check_status, Status::Idle);
    // Flipping the switch is not a check, so no check time appears.
    EXPECT_FALSE(off.last_checked_at);

    ASSERT_TRUE(write_update_auto_check_preference(true).ok());
    EXPECT_TRUE(stored().auto_check_enabled);
    EXPECT_EQ(stored().last_check_status, Status::Idle);

    ASSERT_TRUE(write_update_failure_preferences("2024-06-01T10:00:00Z", Status::CheckFailed, "offline").ok());
    ASSERT_TRUE(write_update_auto_check_preference(false).ok());
    auto after_failure = stored();
    EXPECT_EQ(after_failure.last_check_status, Status::CheckFailed);
    EXPECT_EQ(after_failure.last_checked_at, "2024-06-01T10:00:00Z");
}

// A failure write replaces the status, time and error but leaves the ready_ members of an earlier
// success in place.
TEST_F(UpdatePreferencesFile, AFailedCheckKeepsTheFoundRelease) {
    ASSERT_TRUE(write_update_ready_preferences("t1", "1.6.0", {"notes", "2024-05-30", std::nullopt}).ok());
    ASSERT_TRUE(write_update_failure_preferences("t2", Status::CheckFailed,
                                                 "  \nerror sending request: timed out\r\ncaused by: io")
                    .ok());
    auto failed = stored();
    EXPECT_EQ(failed.last_check_status, Status::CheckFailed);
    EXPECT_EQ(failed.last_checked_at, "t2");
    // Leading whitespace, including the first newline, is dropped and the text is cut at the next
    // line break, so `caused by: io` is not stored.
    EXPECT_EQ(failed.last_error, "error sending request: timed out");
    EXPECT_EQ(failed.ready_version, "1.6.0");
    EXPECT_EQ(failed.ready_notes, "notes");

    // Nothing is left of a whitespace-only message, so a fixed sentence is stored in place of an
    // empty error.
    record_update_failure("t3", Status::DownloadFailed, " \n\t");
    EXPECT_EQ(stored().last_error, "Update failed");
    EXPECT_EQ(stored().last_check_status, Status::DownloadFailed);
}

TEST_F(UpdatePreferencesFile, InstallFailureLeavesTheCheckTimeAlone) {
    record_update_ready("2024-06-01T10:00:00Z", "1.6.0", {});
    // This call takes no time, so the stored one must remain that of the last check. The reason is
    // put into a sentence with the version and loses its second line, `more`.
    record_update_install_failure(update_error::install_failed("1.6.0", "permission denied\nmore"));
    auto failed = stored();
    EXPECT_EQ(failed.last_check_status, Status::InstallFailed);
    EXPECT_EQ(failed.last_checked_at, "2024-06-01T10:00:00Z");
    EXPECT_EQ(failed.last_error, "update 1.6.0 install failed after desktop runtime shutdown: permission denied");
    EXPECT_EQ(failed.ready_version, "1.6.0");
}

TEST_F(UpdatePreferencesFile, AFileThatDoesNotParseIsLeftAsItIs) {
    const std::string broken = "{\"active_profile\": \"local\",";
    home_.write_settings(broken);
    // The loader's own message is fetched first, so the writer's error can be compared with it
    // without spelling out the wording here.
    std::string loader_error = load_desktop_runtime_config().error();
    auto write = write_update_auto_check_preference(false);
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), loader_error);
    // The best-effort forms drop the same error.
    record_update_failure("t", Status::CheckFailed, "x");
    record_update_install_failure(update_error::install_failed("1.6.0", "x"));
    // Comparing the whole content shows that neither the refused write nor the two calls after it
    // replaced the broken file with defaults.
    EXPECT_EQ(lumovane::testing::read_file(home_.settings_file()), broken);
}

TEST(UpdatePreferencesDirectory, WritersOnAGivenDirectory) {
    lumovane::testing::TempDir dir;
    // Neither `nested` nor `app` is created here, so the first write has to create both. The
    // second then changes the status and error and keeps 1.6.0.
    const auto app_dir = dir.path() / "nested" / "app";
    ASSERT_TRUE(write_update_ready_preferences(app_dir, "t1", "1.6.0", {}).ok());
    ASSERT_TRUE(write_update_install_failure_preferences(app_dir, "broken").ok());
    auto settings = read_desktop_runtime_config_file(app_dir);
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings->updates.last_check_status, Status::InstallFailed);
    EXPECT_EQ(settings->updates.ready_version, "1.6.0");
    EXPECT_EQ(settings->updates.last_error, "broken");
}

}  // namespace
