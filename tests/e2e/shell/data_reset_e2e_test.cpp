// The local data reset of the real binary when the credential key cannot be
// deleted: the keyring is locked after the key check found the key invalid,
// so the reset moves the data aside, fails to delete the key, moves the data
// back and shows the failure page again, in the settings' language, with the
// reset offered anew.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/runtime/local/command_output.h"
#include "tests/support/processes.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kService = "com.lumovane.desktop";

std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), root).string());
    return found;
}

// What the failure page shows: [the error text, whether the reset is
// offered, whether this look clicked it]. While the page offers the reset for
// the key failure it does what a user does: tick, confirm, click. (The page
// may be loaded again meanwhile, so a click is repeated until one lands; a
// page whose status line tells of a reset already ran one, and the reset
// answers while its page stays, so that page is not clicked again.)
const char* const kLookAndClickReset =
    "(() => {"
    " const error = document.querySelector('[data-field=\"error\"]');"
    " const box = document.querySelector('[data-action=\"confirm-reset\"]');"
    " const button = document.querySelector('[data-action=\"archive-reset\"]');"
    " const status = document.querySelector('[data-field=\"recovery-status\"]');"
    " const text = error ? error.textContent : '';"
    " if (!text.startsWith('OS credential store') || !box || !button || box.disabled || (status && status.textContent))"
    "  return [text, !!button, false];"
    " window.confirm = () => true;"
    " box.checked = true; box.dispatchEvent(new Event('change')); button.click();"
    " return [text, true, true]; })()";

struct PageLook {
    std::string error;
    bool offered = false;
    bool clicked = false;
};

// A German shell whose stored key is too short beside encrypted data, so its
// key check ends the start on the failure page with the reset offered.
class KeyFailureShell : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LUMOVANE_TEST_HOOKS
        GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
        scripts_ = shell_.use_main_scripts();
        write_file(shell_.settings_file(), settings_file_text("local", "null", "de", "null"));
        write_file(shell_.data_dir() / "benchmark.json", "{}");
        write_file(shell_.data_dir() / "secrets" / "tls" / "client.pem", "pem");
        store_key_item(kService, "short");
        ASSERT_EQ(stored_key_items(kService), 1);
        ASSERT_GT(shell_.start(), 0);
        ASSERT_TRUE(
            shell_.wait_for_output("desktop startup failed: OS credential store contains an invalid", kStartLimit))
            << shell_.err();
        ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    }

    // Looks at the page (clicking the reset while it is offered) until
    // `done` holds for a look or for the shell's output; the last look.
    PageLook drive_until(const std::function<bool(const PageLook&)>& done, std::chrono::seconds limit = 60s) {
        PageLook look;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const int number = next_++;
            write_file(scripts_ / (std::to_string(number) + ".js"), kLookAndClickReset);
            while (script_answer(shell_, number).empty() && std::chrono::steady_clock::now() < deadline) {
                if (done(look)) return look;
                std::this_thread::sleep_for(100ms);
            }
            auto answer = platform::json::parse(script_answer(shell_, number));
            const std::string* error = answer.ok() ? answer->element(0).as_string() : nullptr;
            const bool* offered = answer.ok() ? answer->element(1).as_bool() : nullptr;
            const bool* clicked = answer.ok() ? answer->element(2).as_bool() : nullptr;
            if (error && offered && clicked) look = {*error, *offered, *clicked};
            if (done(look)) return look;
            std::this_thread::sleep_for(300ms);
        }
        return look;
    }

    ShellProcess shell_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    fs::path scripts_;
    int next_ = 1;
};

TEST_F(KeyFailureShell, ResetDeletesTheKeyAndRestartsWithANewOne) {
    const std::string archived = "archived unrecoverable Lumovane data at ";
    drive_until([&](const PageLook&) { return shell_.err().find(archived) != std::string::npos; });
    ASSERT_NE(shell_.err().find(archived), std::string::npos) << shell_.err();
    // The same process starts again, with no data: a new key, the runtime's page.
    auto restarted = [&] {
        auto phases = shell_.phases();
        return std::count(phases.begin(), phases.end(), "process_entry") == 2 &&
               std::find(phases.begin(), phases.end(), "sidecar_spawned") != phases.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!restarted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(restarted()) << shell_.err();
    auto key = run_command({"secret-tool", "lookup", "service", kService, "username", "credential-encryption-key-v1"});
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 64u) << "the short key was not replaced";
    EXPECT_EQ(stored_key_items(kService), 1);
    EXPECT_FALSE(fs::exists(shell_.data_dir() / "benchmark.json"));
    int archives = 0;
    for (const auto& entry : fs::directory_iterator(shell_.data_dir().parent_path()))
        if (entry.path().filename().string().starts_with(kService + ".backup-")) {
            ++archives;
            EXPECT_TRUE(fs::exists(entry.path() / "secrets" / "tls" / "client.pem"));
        }
    EXPECT_EQ(archives, 1);
}

TEST_F(KeyFailureShell, KeyThatCannotBeDeletedRestoresTheDataAndShowsTheFailurePage) {
    // From now on the key can be read by no one and deleted by no one: the
    // collection is locked, and an unlock prompt finds no display.
    lock_login_collection();
    const auto before = files_below(shell_.data_dir());

    // The page is loaded anew, in German, once the reset has failed.
    PageLook look = drive_until([](const PageLook& l) { return l.error.starts_with("Zurücksetzen"); });
    EXPECT_EQ(look.error,
              "Zurücksetzen zur Wiederherstellung der Anmeldeinformationen fehlgeschlagen: Der "
              "Anmeldeinformationsschlüssel des Betriebssystems konnte nicht entfernt werden; die archivierten Daten "
              "wurden wiederhergestellt: OS credential store is locked, so the Lumovane credential key was not "
              "deleted\nUrsprüngliches Datenverzeichnis: " +
                  shell_.data_dir().string())
        << shell_.err();
    EXPECT_TRUE(look.offered) << "the reset is offered again";

    // The data is back where it was, nothing was left beside it, the key is kept.
    const auto after = files_below(shell_.data_dir());
    for (const auto& file : before) EXPECT_TRUE(after.count(file)) << file << " was not restored";
    for (const auto& entry : fs::directory_iterator(shell_.data_dir().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(kService + ".backup-"), std::string::npos) << entry.path();
    EXPECT_EQ(stored_key_items(kService), 1);
    EXPECT_EQ(shell_.err().find("archived unrecoverable Lumovane data at "), std::string::npos);
    EXPECT_FALSE(shell_.wait_exit(300ms).has_value()) << "the shell stays on its failure page";
}

// The reset from the local runtime's page, which asked for a credential
// recovery, while that page writes its local storage all the time: the web
// engine keeps its data beside the data directory, so the move aside cannot
// race with it. The backup holds the runtime's data and nothing of the
// engine, the restarted program starts with a data directory free of it, and
// the page still finds what it stored (a cookie, as the runtime's port, and
// with it the local storage's origin, may change across the restart).
const std::string kKeptCookie = " const kept = (document.cookie.match(/(?:^|; )kept=([^;]*)/) || [])[1] || null;";
const std::string kRuntimePageWritesAndResets =
    "if (location.pathname === '/') { (async () => {" + kKeptCookie +
    " await fetch('/report?stage=look&r=' + encodeURIComponent(JSON.stringify({kept})));"
    " if (kept !== null || !(await fetch('/gate?n=1')).ok) return;"
    " document.cookie = 'kept=stored-before-the-reset; max-age=86400; path=/';"
    " const blob = 'x'.repeat(32 * 1024); let n = 0;"
    " setInterval(() => { for (let i = 0; i < 16; i++) { n += 1; localStorage.setItem('w' + (n % 64), blob + n); } }, 1);"
    " await new Promise((done) => setTimeout(done, 1500));"
    " let outcome;"
    " try { outcome = {ok: true, value: await window.__lumovaneIpc.invoke('desktop_archive_and_reset_data', {})}; }"
    " catch (e) { outcome = {ok: false, error: String(e)}; }"
    " await fetch('/report?stage=reset&r=' + encodeURIComponent(JSON.stringify(outcome)));"
    " })(); }";

// The values the pages reported for `stage`, in order.
std::vector<std::string> page_reports(const fs::path& requests, const std::string& stage) {
    std::vector<std::string> found;
    const std::string marker = "/report?stage=" + stage + "&r=";
    const std::string log = read_file(requests);
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const auto end = log.find('\n', at);
        found.push_back(log.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size()));
    }
    return found;
}

TEST(RuntimeRecoveryReset, TheEnginesStorageNeitherRacesTheArchiveNorIsLost) {
    ShellProcess shell(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = shell.root() / "requests.txt";
    const fs::path gate = shell.root() / "gate.txt";
    shell.set_env("LUMOVANE_FIXTURE_MODE", "credential-recovery");
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kRuntimePageWritesAndResets);
    write_file(shell.settings_file(), settings_file_text("local", "null", "en", "null"));
    write_file(shell.data_dir() / "runtime-notes.txt", "kept in the backup");
    write_file(gate, "1");  // the first page may reset
    ASSERT_GT(shell.start(), 0);

    const std::string archived = "archived unrecoverable Lumovane data at ";
    auto deadline = std::chrono::steady_clock::now() + 90s;
    while (shell.err().find(archived) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    write_file(gate, "0");  // the restarted page only looks
    ASSERT_NE(shell.err().find(archived), std::string::npos) << shell.err();
    deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (page_reports(requests, "look").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    const auto looks = page_reports(requests, "look");
    ASSERT_EQ(looks.size(), 2u) << shell.err();
    EXPECT_EQ(looks[0], "%7B%22kept%22%3Anull%7D");
    EXPECT_EQ(looks[1], "%7B%22kept%22%3A%22stored-before-the-reset%22%7D") << "the page's storage was lost";
    auto phases = shell.phases();
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "process_entry"), 2) << "one reset, one restart";

    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(shell.data_dir().parent_path()))
        if (entry.path().filename().string().starts_with(kService + ".backup-")) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(read_file(backups[0] / "runtime-notes.txt"), "kept in the backup");
    EXPECT_FALSE(fs::exists(backups[0] / "webview")) << "the engine's data went into the archive";
    EXPECT_FALSE(fs::exists(shell.data_dir() / "runtime-notes.txt"));
    EXPECT_FALSE(fs::exists(shell.data_dir() / "webview")) << "the engine writes into the data directory";
    EXPECT_TRUE(fs::is_directory(shell.data_dir().parent_path() / (kService + ".webview")));
}

// What an earlier version's engine kept inside the data directory is moved
// beside it at the next start, and the page still finds what it stored.
const std::string kRuntimePageStores =
    "if (location.pathname === '/') { (async () => {" + kKeptCookie +
    " document.cookie = 'kept=stored-by-the-page; max-age=86400; path=/';"
    " await new Promise((done) => setTimeout(done, 1500));"
    " await fetch('/report?stage=look&r=' + encodeURIComponent(JSON.stringify({kept})));"
    " })(); }";

TEST(WebEngineData, AnEarlierVersionsDataInsideTheDataDirectoryIsMovedBesideIt) {
    ShellProcess first(::testing::UnitTest::GetInstance()->current_test_info()->name());
    const fs::path requests = first.root() / "requests.txt";
    first.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    first.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kRuntimePageStores);
    ASSERT_GT(first.start(), 0);
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (page_reports(requests, "look").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(page_reports(requests, "look"), std::vector<std::string>{"%7B%22kept%22%3Anull%7D"}) << first.err();
    // The engine's processes outlive the shell by a moment and may still
    // write where this version keeps the data; an earlier version's layout is
    // laid only once they have ended, as no earlier version writes there.
    const auto engine_processes = child_processes(first.pid(), "WebKit");
    ASSERT_FALSE(engine_processes.empty());
    ::kill(first.pid(), SIGTERM);
    ASSERT_TRUE(first.wait_exit(30s).has_value());
    deadline = std::chrono::steady_clock::now() + 60s;
    for (const auto& process : engine_processes) {
        while (!test_support::process_gone(process.pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(test_support::process_gone(process.pid)) << process.name << " outlived the shell by a minute";
    }

    // Where an earlier version kept it.
    const fs::path engine = first.data_dir().parent_path() / (kService + ".webview");
    ASSERT_TRUE(fs::is_directory(engine));
    fs::rename(engine, first.data_dir() / "webview");
    fs::remove(requests);
    first.start();
    deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (page_reports(requests, "look").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page_reports(requests, "look"),
              std::vector<std::string>{"%7B%22kept%22%3A%22stored-by-the-page%22%7D"}) << first.err();
    EXPECT_FALSE(fs::exists(first.data_dir() / "webview"));
    EXPECT_TRUE(fs::is_directory(engine));
}

}  // namespace
}  // namespace lumovane::testing
