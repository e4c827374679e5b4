// The local data reset of the real binary when the credential key cannot be
// deleted: the keyring is locked after the key check found the key invalid,
// so the reset moves the data aside, fails to delete the key, moves the data
// back and shows the failure page again, in the settings' language, with the
// reset offered anew.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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

TEST(DataResetEndToEnd, KeyThatCannotBeDeletedRestoresTheDataAndShowsTheFailurePage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("reset-key-locked");
    const fs::path scripts = shell.root() / "scripts";
    fs::create_directories(scripts);
    shell.set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", scripts.string());
    write_file(shell.settings_file(), settings_file_text("local", "null", "de", "null"));
    write_file(shell.data_dir() / "benchmark.json", "{}");
    write_file(shell.data_dir() / "secrets" / "tls" / "client.pem", "pem");
    // Too short to be a key, beside encrypted data: the key check offers the reset.
    // Too short to be a key, beside encrypted data: the key check offers the reset.
    store_key_item(kService, "short");
    ASSERT_EQ(stored_key_items(kService), 1);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: OS credential store contains an invalid", 60s))
        << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 30s)) << shell.err();

    // From now on the key can be read by no one and deleted by no one: the
    // collection is locked, and an unlock prompt finds no display.
    lock_login_collection();
    const auto before = files_below(shell.data_dir());

    // What a user does on the page: tick, confirm, click.
    write_file(scripts / "1.js",
               "window.confirm = () => true;"
               "const box = document.querySelector('[data-action=\"confirm-reset\"]');"
               "box.checked = true; box.dispatchEvent(new Event('change'));"
               "document.querySelector('[data-action=\"archive-reset\"]').click();"
               "'clicked'");
    const std::string expected =
        "Zurücksetzen zur Wiederherstellung der Anmeldeinformationen fehlgeschlagen: Der "
        "Anmeldeinformationsschlüssel des Betriebssystems konnte nicht entfernt werden; die archivierten Daten "
        "wurden wiederhergestellt: OS credential store is locked, so the Lumovane credential key was not "
        "deleted\nUrsprüngliches Datenverzeichnis: " +
        shell.data_dir().string();
    // Asked again until the page shows the reset's failure (the page is
    // loaded anew once the reset has failed).
    const std::string ask =
        "[document.querySelector('[data-field=\"error\"]').textContent,"
        " document.querySelector('[data-action=\"archive-reset\"]') !== null]";
    std::string shown;
    bool offered_again = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int number = 2; std::chrono::steady_clock::now() < deadline; ++number) {
        write_file(scripts / (std::to_string(number) + ".js"), ask);
        while (script_answer(shell, number).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        auto answer = platform::json::parse(script_answer(shell, number));
        const std::string* text = answer.ok() ? answer->element(0).as_string() : nullptr;
        const bool* button = answer.ok() ? answer->element(1).as_bool() : nullptr;
        if (text && button) {
            shown = *text;
            offered_again = *button;
            if (shown.starts_with("Zurücksetzen")) break;
        }
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(script_answer(shell, 1), "\"clicked\"") << shell.err();
    // The text in German, and the reset offered again.
    EXPECT_EQ(shown, expected) << shell.err();
    EXPECT_TRUE(offered_again);

    // The data is back where it was, nothing was left beside it, the key is kept.
    const auto after = files_below(shell.data_dir());
    for (const auto& file : before) EXPECT_TRUE(after.count(file)) << file << " was not restored";
    for (const auto& entry : fs::directory_iterator(shell.data_dir().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(kService + ".backup-"), std::string::npos) << entry.path();
    EXPECT_EQ(stored_key_items(kService), 1);
    EXPECT_EQ(shell.err().find("archived unrecoverable Lumovane data at "), std::string::npos);
    EXPECT_FALSE(shell.wait_exit(300ms).has_value()) << "the shell stays on its failure page";
}

}  // namespace
}  // namespace lumovane::testing
