// The local data reset against real directories and a real Secret Service
// (each TEST has its own gnome-keyring): who may ask, what the recovery
// state becomes, where the data and the key end up, the texts, and that no
// writer of this process makes the data directory again while it is away.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "context/app_identity.h"
#include "platform/core/write_hold.h"
#include "platform/log/log.h"
#include "platform/services/window_state.h"
#include "src/access/caller_guards.h"
#include "src/commands/local_data_reset.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/runtime/credentials/data_archive.h"
#include "src/runtime/local/local_runtime.h"
#include "src/settings/runtime_config.h"
#include "tests/runtime/local/command_output.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;
using Kind = CredentialRecoveryKind;
using State = CredentialRecoveryState;

// One name serves three ends: the keyring service the key item is stored under, the name of the
// test's data directory, and the start of each backup's name, which backups() searches for.
const std::string kService(kAppIdentifier);
// The tests only count the stored items and never compare this value.
const std::string kStoredKey(64, 'a');
// The port has to be the one written in kRuntimePage, since the caller rule accepts the runtime
// page only at the port it is given. With 40000 passed instead, the same page is refused.
constexpr uint16_t kPort = 51883;
const platform::shell::CommandCaller kFailurePage{"main", "lumovane-startup-error://localhost/startup-error"};
const platform::shell::CommandCaller kRuntimePage{"main", "http://127.0.0.1:51883/settings?tab=data"};

// The command as its row runs it: the caller checked by the row's rule,
// then the reset.
DataResetOutcome reset_as_called(AppState& state, const platform::shell::CommandCaller& caller,
                                 std::optional<uint16_t> port, Locale locale, const LocalDataResetSteps& steps) {
    // The guard runs before the reset sees the request, so a refused caller changes nothing. Its
    // refusal has the same type as one from reset_local_data itself, so the tests tell the two
    // apart by the text.
    if (auto allowed = require_credential_recovery_caller(caller, port); !allowed)
        return ResetRejected{allowed.error()};
    return reset_local_data(state, locale, steps);
}

// Gives each test its own temporary root, with the data directory as a child of it, so that a
// backup made beside the data directory lands in the root too and goes away with it. The state is
// a fresh AppState, while write holds and keyring items live outside the fixture and need their
// own clearing.
class DataResetTest : public ::testing::Test {
protected:
    // A finished reset leaves its hold in place on purpose, and the hold is kept by the process
    // and not by this object, so it is let go here whatever the test's result was.
    void TearDown() override { platform::release_writes(data_); }

    void make_data() {
        // Each file holds its own relative path as text, so no two are alike. One of them lies two
        // directories deep, so that the archive has to carry nested directories as well.
        for (const char* file : {"benchmark.json", "secrets/tls/ca.pem", "desktop-runtime.json"}) {
            fs::create_directories((data_ / file).parent_path());
            std::ofstream(data_ / file) << file;
        }
    }
    // The real steps on this test's data directory, with no runtime to stop.
    LocalDataResetSteps steps() {
        // Only the lookup of the data directory is replaced; the archive and key steps stay the
        // real ones. The replacement captures this fixture, so the steps must not outlive the
        // test.
        LocalDataResetSteps s = local_data_reset_steps(state_);
        s.data_dir = [this] { return platform::Result<fs::path>(data_); };
        return s;
    }
    // Looks only at the direct children of the root, where a backup stands beside the data
    // directory. The order is whatever the directory gives, so callers compare the result with an
    // empty list or a single path.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root_.path()))
            if (entry.path().filename().string().starts_with(kService + ".backup-")) found.push_back(entry.path());
        return found;
    }

    test_support::TempDir root_;
    // The initializer reads root_, which therefore has to stay declared above this member.
    fs::path data_ = root_.path() / kService;
    AppState state_;
};

// Takes the reset through its three kinds of outcome. The rows share one fixture and one keyring,
// so the loop puts the directory, the hold, the key and the recovery state back before each row.
TEST_F(DataResetTest, StateTable) {
    const std::string refused_caller =
        "Data recovery is only available from the local Lumovane window or its active credential recovery page.";
    const std::string not_pending = "Credential recovery reset is not authorized for this desktop runtime.";
    // Rejected means that no step ran, Done that the data was moved to a backup, and InPlace that
    // a step failed with the data still at its original path.
    enum class Expect { Rejected, Done, InPlace };
    struct Case {
        const char* name;
        // Empty stands for no recovery on offer. Even the genuine failure page is then refused,
        // with the "not authorized" text instead of the caller text.
        std::optional<Kind> pending;
        platform::shell::CommandCaller caller;
        std::optional<uint16_t> port;
        bool with_data;
        // Makes one step fail. A thrown runtime_error ends the final text with its own message,
        // "reader thread lost", while a thrown int such as 7 carries none and gives "unknown panic
        // payload".
        std::function<void(LocalDataResetSteps&)> change;  // on the real steps
        Expect expect;
        std::string text;  // rejection or final text; empty: not compared
        // False in a single row: a key that failed its check is deleted once the data is archived.
        // A reset the runtime asked for keeps the key, and so does one that is refused or fails
        // before the key's turn.
        bool key_left;
    } cases[] = {
        {"no pending recovery", std::nullopt, kFailurePage, kPort, true, {}, Expect::Rejected, not_pending, true},
        {"another window", Kind::CredentialKeyUnusable, {"tray-panel", kFailurePage.page_url}, kPort, true, {},
         Expect::Rejected, refused_caller, true},
        {"failure page with a query", Kind::CredentialKeyUnusable, {"main", kFailurePage.page_url + "?x"}, kPort,
         true, {}, Expect::Rejected, refused_caller, true},
        {"failure page with an empty fragment", Kind::CredentialKeyUnusable, {"main", kFailurePage.page_url + "#"},
         kPort, true, {}, Expect::Rejected, refused_caller, true},
        {"failure page over http", Kind::CredentialKeyUnusable,
         {"main", "http://lumovane-startup-error.localhost/startup-error"}, kPort, true, {}, Expect::Rejected,
         refused_caller, true},
        {"runtime page, port unknown", Kind::RuntimeRequested, kRuntimePage, std::nullopt, true, {},
         Expect::Rejected, refused_caller, true},
        {"runtime page at another port", Kind::RuntimeRequested, kRuntimePage, 40000, true, {}, Expect::Rejected,
         refused_caller, true},
        {"remote runtime page", Kind::RuntimeRequested, {"main", "https://broker.example.com:51883/"}, kPort, true,
         {}, Expect::Rejected, refused_caller, true},
        {"key check failed: archived, key deleted", Kind::CredentialKeyUnusable, kFailurePage, std::nullopt, true,
         {}, Expect::Done, "", false},
        {"runtime asked: archived, key kept", Kind::RuntimeRequested, kRuntimePage, kPort, true, {}, Expect::Done,
         "", true},
        {"runtime asked, from the failure page", Kind::RuntimeRequested, kFailurePage, kPort, true, {},
         Expect::Done, "", true},
        {"no data directory", Kind::CredentialKeyUnusable, kFailurePage, kPort, false, {}, Expect::InPlace,
         "Credential recovery reset failed: No such file or directory (os error 2)", true},
        {"stop fails abnormally", Kind::RuntimeRequested, kFailurePage, kPort, true,
         [](LocalDataResetSteps& s) { s.stop_runtime = [] { throw std::runtime_error("reader thread lost"); }; },
         Expect::InPlace,
         "Credential recovery reset failed: Failed to stop the desktop runtime safely: reader thread lost", true},
        {"stop fails with no text", Kind::CredentialKeyUnusable, kFailurePage, kPort, true,
         [](LocalDataResetSteps& s) { s.stop_runtime = [] { throw 7; }; }, Expect::InPlace,
         "Credential recovery reset failed: Failed to stop the desktop runtime safely: unknown panic payload", true},
        {"data directory unknown", Kind::CredentialKeyUnusable, kFailurePage, kPort, true,
         [](LocalDataResetSteps& s) { s.data_dir = [] { return platform::Result<fs::path>(platform::make_error("no home")); }; },
         Expect::InPlace, "Credential recovery reset failed: no home", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the whole root and not just the data directory, because a Done row leaves its
        // backup beside it, and the next row counts backups.
        fs::remove_all(root_.path());
        fs::create_directories(root_.path());
        // A Done row also leaves the hold behind, and the Rejected and InPlace rows check that
        // none is there.
        platform::release_writes(data_);
        // Stored anew for each row, then counted: with exactly one item at the start, the count
        // after the reset shows whether the key was deleted.
        store_key_item(kService, kStoredKey);
        ASSERT_EQ(stored_key_items(kService), 1);
        if (c.with_data) make_data();
        const auto before = test_support::file_tree(data_);
        set_credential_recovery_state(state_, c.pending);
        // Seeds a known failure text. A rejected reset must leave it alone, and a failed one must
        // replace it with its own final text.
        record_startup_failure(state_, "earlier failure", c.pending);
        LocalDataResetSteps s = steps();
        // Applied after steps() has set its own directory lookup, so that a row can replace that
        // lookup too, as "data directory unknown" does.
        if (c.change) c.change(s);

        auto outcome = reset_as_called(state_, c.caller, c.port, Locale::En, s);

        EXPECT_EQ(stored_key_items(kService), c.key_left ? 1 : 0);
        switch (c.expect) {
            case Expect::Rejected: {
                auto* rejected = std::get_if<ResetRejected>(&outcome);
                // A failed ASSERT returns from the whole test, so the rows after this one do not
                // run; the trace set above names the row.
                ASSERT_NE(rejected, nullptr);
                EXPECT_EQ(rejected->text, c.text);
                EXPECT_EQ(credential_recovery_state(state_),
                          c.pending ? State::pending(*c.pending) : State::none());
                EXPECT_EQ(startup_failure(state_)->message, "earlier failure");
                EXPECT_EQ(test_support::file_tree(data_), before);
                EXPECT_TRUE(backups().empty());
                EXPECT_FALSE(platform::writes_held(data_));
                break;
            }
            case Expect::Done: {
                auto* done = std::get_if<ResetDone>(&outcome);
                ASSERT_NE(done, nullptr);
                EXPECT_EQ(credential_recovery_state(state_), State::none());
                EXPECT_FALSE(fs::exists(data_));
                // The comparison checks two things at once: that there is exactly one backup, and
                // that it is the path the outcome reports.
                ASSERT_EQ(backups(), std::vector<fs::path>{done->backup});
                EXPECT_EQ(test_support::file_tree(done->backup), before);
                // Until the restart nothing may make the directory again.
                EXPECT_TRUE(platform::writes_held(data_ / "logs" / "Lumovane.log"));
                break;
            }
            case Expect::InPlace: {
                auto* failed = std::get_if<ResetFailed>(&outcome);
                ASSERT_NE(failed, nullptr);
                EXPECT_EQ(failed->failure.data, ResetData::InPlace);
                EXPECT_EQ(failed->text, c.text);
                // Offered again, with the same kind, on the failure page.
                EXPECT_EQ(credential_recovery_state(state_), State::pending(*c.pending));
                EXPECT_EQ(startup_failure(state_), (StartupFailure{c.text, c.pending}));
                EXPECT_EQ(test_support::file_tree(data_), before);
                EXPECT_TRUE(backups().empty());
                // With the data still at its path the other writers must be able to go on, so a
                // reset that fails this way may not leave a hold.
                EXPECT_FALSE(platform::writes_held(data_));
                break;
            }
        }
        (void)delete_credential_key(kService);
    }
}

// The inner request comes from the same allowed page as the outer one, so its refusal can only
// come from the recovery state: the first reset has already taken the pending recovery by the time
// it stops the runtime.
TEST_F(DataResetTest, ResetWhileOneRunsIsRefused) {
    make_data();
    set_credential_recovery_state(state_, Kind::RuntimeRequested);
    LocalDataResetSteps s = steps();
    std::optional<DataResetOutcome> inner;
    // A second request while the first is between its steps.
    s.stop_runtime = [&] { inner = reset_as_called(state_, kFailurePage, kPort, Locale::En, steps()); };
    auto outer = reset_as_called(state_, kFailurePage, kPort, Locale::En, s);
    ASSERT_TRUE(inner.has_value());
    ASSERT_NE(std::get_if<ResetRejected>(&*inner), nullptr);
    EXPECT_EQ(std::get<ResetRejected>(*inner).text,
              "Credential recovery reset is not authorized for this desktop runtime.");
    // The refused request must not disturb the running one, which still archives the data and ends
    // as Done.
    EXPECT_NE(std::get_if<ResetDone>(&outer), nullptr);
}

// With the data in place the text is the localized heading and the message, as in "Credential
// recovery reset failed: boom". With the data archived, the backup path and the advice against a
// retry follow on lines of their own.
TEST(DataResetTexts, FinalTextsInEveryLanguageTheyAreAskedIn) {
    struct Case {
        ResetFailure failure;
        Locale locale;
        std::string expected;
    } cases[] = {
        {{ResetData::InPlace, "boom", {}}, Locale::En, "Credential recovery reset failed: boom"},
        {{ResetData::InPlace, "boom", {}}, Locale::Zh, "凭据恢复重置失败: boom"},
        {{ResetData::Archived, "m", "/d/x.backup-1"},
         Locale::En,
         "Credential recovery reset failed: m\nThe data backup remains at: /d/x.backup-1\nDo not retry this reset. "
         "Restore the backup directory manually to the original location, or include these paths in a support "
         "request."},
        {{ResetData::Archived, "m", "/d/b"},
         Locale::Fr,
         "Échec de la réinitialisation de récupération des identifiants: m\nLa sauvegarde des données est conservée "
         "ici : /d/b\nNe réessayez pas cette réinitialisation. Restaurez manuellement le répertoire de sauvegarde à "
         "son emplacement d’origine ou joignez ces chemins à une demande d’assistance."},
        {{ResetData::Archived, "m", "/d/b"},
         Locale::Ja,
         "認証情報の復旧リセットに失敗しました: m\nデータのバックアップは次の場所に残っています： /d/b\n"
         "このリセットを再試行しないでください。バックアップディレクトリを元の場所に手動で復元するか、サポートへの問い"
         "合わせにこれらのパスを記載してください。"},
        // A path that is not UTF-8 is shown with the replacement character.
        {{ResetData::Archived, "m", fs::path("/d/b\xff")},
         Locale::It,
         "Reimpostazione per il recupero delle credenziali non riuscita: m\nIl backup dei dati rimane in: /d/b\uFFFD\n"
         "Non riprovare questa reimpostazione. Ripristina manualmente la directory di backup nella posizione "
         "originale oppure includi questi percorsi in una richiesta di assistenza."},
    };
    for (const auto& c : cases) EXPECT_EQ(reset_failure_text(c.failure, c.locale), c.expected) << locale_name(c.locale);
    // These two are fixed phrases with no message or path put into them, so they are asked for
    // directly by their identifiers.
    EXPECT_EQ(reset_text(ResetText::PageNotShown, Locale::De),
              "Das Fenster mit dem Wiederherstellungsfehler konnte nicht angezeigt werden");
    EXPECT_EQ(reset_text(ResetText::KeyNotDeletedRestored, Locale::PtBr),
              "Não foi possível remover a chave de credenciais do sistema operacional; os dados arquivados foram "
              "restaurados");
}

// The keyring's login collection locked, with no prompter that could
// unlock it: the key cannot be deleted.
class LockedKeyDataResetTest : public DataResetTest {
protected:
    void SetUp() override {
        DataResetTest::SetUp();
        // The item goes in before the lock, since adding one to a locked collection would itself
        // need an unlock.
        store_key_item(kService, kStoredKey);
        lock_login_collection();
        // Shows that a locked item is still counted, so a count of 1 after the reset means that
        // the key survived.
        ASSERT_EQ(stored_key_items(kService), 1);
        make_data();
    }
};

// The data is archived first and the key deleted after it, so a refused deletion has to be undone
// by moving the backup back. The outcome is then InPlace: same tree, no backup, no hold, and the
// recovery offered again.
TEST_F(LockedKeyDataResetTest, KeyThatCannotBeDeletedPutsTheDataBack) {
    const auto before = test_support::file_tree(data_);
    set_credential_recovery_state(state_, Kind::CredentialKeyUnusable);
    auto outcome = reset_as_called(state_, kFailurePage, kPort, Locale::De, steps());

    auto* failed = std::get_if<ResetFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->failure.data, ResetData::InPlace);
    EXPECT_EQ(failed->text, "Zurücksetzen zur Wiederherstellung der Anmeldeinformationen fehlgeschlagen: "
                            "Der Anmeldeinformationsschlüssel des Betriebssystems konnte nicht entfernt werden; die "
                            "archivierten Daten wurden wiederhergestellt: " +
                                std::string(kCredentialKeyNotDeletedLockedText) +
                                "\nUrsprüngliches Datenverzeichnis: " + data_.string());
    EXPECT_EQ(test_support::file_tree(data_), before);
    EXPECT_TRUE(backups().empty());
    EXPECT_EQ(stored_key_items(kService), 1);
    EXPECT_EQ(credential_recovery_state(state_), State::pending(Kind::CredentialKeyUnusable));
    EXPECT_EQ(startup_failure(state_), (StartupFailure{failed->text, Kind::CredentialKeyUnusable}));
    EXPECT_FALSE(platform::writes_held(data_));
}

TEST_F(LockedKeyDataResetTest, DataThatCannotBePutBackStaysArchivedAndEndsTheRecovery) {
    const auto before = test_support::file_tree(data_);
    set_credential_recovery_state(state_, Kind::CredentialKeyUnusable);
    LocalDataResetSteps s = steps();
    // Something outside this process makes the directory again after the move.
    s.archive = [this](const fs::path& dir) {
        // The real archive runs first and its result is passed on unchanged, so the reset sees a
        // good backup. The new empty directory then blocks the way back, because the restore
        // refuses to replace an existing path.
        auto backup = archive_app_data_dir(dir);
        fs::create_directories(data_);
        return backup;
    };
    auto outcome = reset_as_called(state_, kFailurePage, kPort, Locale::En, s);

    auto* failed = std::get_if<ResetFailed>(&outcome);
    ASSERT_NE(failed, nullptr);
    // The checks below use the backup path, which tells something only when the data stayed
    // archived, so the test stops here otherwise.
    ASSERT_EQ(failed->failure.data, ResetData::Archived);
    ASSERT_EQ(backups(), std::vector<fs::path>{failed->failure.backup});
    EXPECT_EQ(test_support::file_tree(failed->failure.backup), before);
    // The text names both failures in the order they happened, first the key and then the restore,
    // and gives both paths, since the user has to move the directory by hand.
    EXPECT_EQ(failed->text, "Credential recovery reset failed: Failed to remove the OS credential key: " +
                                std::string(kCredentialKeyNotDeletedLockedText) +
                                "\nCould not restore the archived data: cannot restore Lumovane data because the "
                                "original path exists\nOriginal data directory: " +
                                data_.string() + "\nThe data backup remains at: " +
                                failed->failure.backup.string() +
                                "\nDo not retry this reset. Restore the backup directory manually to the original "
                                "location, or include these paths in a support request.");
    EXPECT_EQ(stored_key_items(kService), 1);
    // No retry is offered; the failure page shows the text without a reset.
    EXPECT_EQ(credential_recovery_state(state_), State::none());
    EXPECT_EQ(startup_failure(state_), (StartupFailure{failed->text, std::nullopt}));
    // The data is still away from its path, so the hold stays, unlike after a failure that put the
    // data back.
    EXPECT_TRUE(platform::writes_held(data_));
}

// The locked keyring makes this telling: an attempt to delete the key would fail and turn the
// outcome into ResetFailed, so Done shows that the deletion was not tried.
TEST_F(LockedKeyDataResetTest, RuntimeAskedResetNeverTouchesTheKey) {
    set_credential_recovery_state(state_, Kind::RuntimeRequested);
    auto outcome = reset_as_called(state_, kRuntimePage, kPort, Locale::En, steps());
    EXPECT_NE(std::get_if<ResetDone>(&outcome), nullptr);
    EXPECT_EQ(stored_key_items(kService), 1);
    EXPECT_FALSE(fs::exists(data_));
}

TEST_F(DataResetTest, WritersStandDownWhileTheDataIsArchived) {
    make_data();
    set_credential_recovery_state(state_, Kind::RuntimeRequested);
    platform::log::Config log_config;
    log_config.directory = data_ / "logs";
    log_config.file_name = "Lumovane.log";
    log_config.stdout_fd = -1;
    platform::log::init(log_config);
    platform::log::info("lumovane_desktop::desktop_lifecycle", "before the reset");
    // The log file has to exist before the reset so that it moves into the backup with the rest. A
    // log that kept its file open across a rename would go on writing to the moved file.
    ASSERT_TRUE(fs::exists(data_ / "logs" / "Lumovane.log"));

    auto outcome = reset_as_called(state_, kFailurePage, kPort, Locale::En, steps());
    ASSERT_NE(std::get_if<ResetDone>(&outcome), nullptr);
    const fs::path backup = backups().at(0);
    // Read after the reset but before the writers run, as the state the archived log must still
    // have at the end.
    const std::string archived_log = test_support::read_file(backup / "logs" / "Lumovane.log");

    platform::services::WindowStateStore window_state(data_ / ".window-state.json",
                                                      [](std::string_view) { return true; });
    struct Writer {
        const char* name;
        std::function<bool()> write;  // true: it reported success
        bool reports = true;            // the log reports nothing
    } writers[] = {
        {"log line", [] {
             // The log call gives no result, so the row returns false itself, and what counts for
             // it is that the directory stays away and the archived log unchanged.
             platform::log::info("lumovane_desktop::runtime_sidecar", "after the archive");
             return false;
         }, false},
        {"settings save", [this] { return save_desktop_runtime_config(data_, DesktopRuntimeConfig{}).ok(); }},
        {"settings change", [this] {
             return update_desktop_runtime_config(data_, [](DesktopRuntimeConfig& c) { c.show_tray_icon = true; }).ok();
         }},
        {"window state", [&] { return window_state.save("main", {1, 2, 300, 400}).ok(); }},
        {"runtime start", [this] {
             // Both directories are pointed into the test's root, so a start would work on the
             // directory under hold and not on the user's own.
             LocalRuntimeContext context =
                 make_local_runtime_context(state_, [](const Capability&) { return platform::Status{}; });
             context.data_dir = [this] { return platform::Result<fs::path>(data_); };
             context.resource_dir = [this] { return platform::Result<fs::path>(root_.path()); };
             return spawn_local_runtime(context).ok();
         }},
    };
    for (const auto& w : writers) {
        // A writer that stands down says so; none claims a write it did not make.
        EXPECT_FALSE(w.write()) << w.name;
        // Checked after each writer and not once at the end, so that the message names the writer
        // that made the directory.
        EXPECT_FALSE(fs::exists(data_)) << w.name << " made the data directory again";
    }
    // Nor does the log go on writing into the archive.
    EXPECT_EQ(test_support::read_file(backup / "logs" / "Lumovane.log"), archived_log);

    // Once the hold ends (the data is back) they write again.
    platform::release_writes(data_);
    // The same log setup that stayed silent above now makes its directory and file again, which
    // shows that the hold was what stopped it.
    platform::log::info("lumovane_desktop::runtime_sidecar", "after the hold");
    EXPECT_TRUE(fs::exists(data_ / "logs" / "Lumovane.log"));
    EXPECT_TRUE(save_desktop_runtime_config(data_, DesktopRuntimeConfig{}).ok());
    // The log is shared by the whole process and still points into this test's root, which is
    // removed when the fixture goes, so it is reset first.
    platform::log::reset();
}

}  // namespace
}  // namespace lumovane
