// The local data reset of the real binary when the credential key cannot be
// deleted: the keyring is locked after the key check found the key invalid,
// so the reset moves the data aside, fails to delete the key, moves the data
// back and shows the failure page again, in the settings' language, with the
// reset offered anew.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/json/json_reader.h"
#include "tests/runtime/command_output.h"
#include "tests/shell_e2e/shell_process.h"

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

// The answer the shell wrote for test script `number`, once it has.
std::string script_answer(const ShellProcess& shell, int number) {
    const std::string marker = "test script " + std::to_string(number) + " answered: ";
    const std::string err = shell.err();
    auto at = err.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    auto end = err.find('\n', at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What the failure page shows: [the error text, whether the reset is
// offered, whether this look clicked it]. While the page offers the reset for
// the key failure it does what a user does: tick, confirm, click. (The page
// may be loaded again meanwhile, so a click is repeated until one lands.)
const char* const kLookAndClickReset =
    "(() => {"
    " const error = document.querySelector('[data-field=\"error\"]');"
    " const box = document.querySelector('[data-action=\"confirm-reset\"]');"
    " const button = document.querySelector('[data-action=\"archive-reset\"]');"
    " const text = error ? error.textContent : '';"
    " if (!text.startsWith('OS credential store') || !box || !button || box.disabled) return [text, !!button, false];"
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
        fs::create_directories(scripts_);
        shell_.set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", scripts_.string());
        write_file(shell_.settings_file(), settings_file_text("local", "null", "de", "null"));
        write_file(shell_.data_dir() / "benchmark.json", "{}");
        write_file(shell_.data_dir() / "secrets" / "tls" / "client.pem", "pem");
        store_key_item(kService, "short");
        ASSERT_EQ(stored_key_items(kService), 1);
        ASSERT_GT(shell_.start(), 0);
        ASSERT_TRUE(shell_.wait_for_output("desktop startup failed: OS credential store contains an invalid", 60s))
            << shell_.err();
        ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", 30s)) << shell_.err();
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
    const fs::path scripts_ = shell_.root() / "scripts";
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

}  // namespace
}  // namespace lumovane::testing
