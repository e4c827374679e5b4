// The runtime page's alert(), confirm() and prompt() in the real binary on
// a real desktop (xfwm4): each is a dialog window of the main window titled
// with the product name, never with the page's address, and Enter answers
// it with OK, as a user pressing it expects; only the failure page's
// confirmation of its reset, which cannot be undone, keeps Cancel for Enter.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/shell/shell_process.h"
#include "tests/runtime/local/command_output.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "Lumovane";

// The titles of the main window's dialogs, one a line.
std::string dialog_titles() { return run_command({LUMOVANE_X11_TOOL, "dialogs", kTitle}).value_or("error"); }

TEST(PageDialogs, AreTheShellsOwnAndEnterAnswersOk) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the runtime page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("page-dialogs");
    const fs::path scripts = shell.root() / "scripts";
    fs::create_directories(scripts);
    shell.set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", scripts.string());
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 90s)) << shell.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));

    const struct Case {
        const char* script;
        const char* answer;  // what the page gets for Enter
    } cases[] = {
        {"confirm('Disconnect <all> clients?')", "true"},
        {"alert('Saved <b>broker-1</b> & its sessions.') === undefined", "true"},
        {"prompt('Name the copy:', 'broker-1 copy')", "\"broker-1 copy\""},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ++number;
        write_file(scripts / (std::to_string(number) + ".js"), c.script);
        std::string titles;
        EXPECT_TRUE(poll_until([&] { return !(titles = dialog_titles()).empty() && titles != "error"; }, 30s))
            << "no dialog window of the main window; " << shell.err();
        if (titles.empty() || titles == "error") break;
        EXPECT_EQ(titles, kTitle) << "one dialog, titled with the product name";
        EXPECT_EQ(titles.find("127.0.0.1"), std::string::npos);
        // A user's Enter: the dialog holds the focus (as the window manager
        // gives it on mapping; asked again, since a loaded desktop may be late).
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "focus-dialog", kTitle}).has_value());
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(run_command({"xdotool", "key", "Return"}).has_value());
        EXPECT_TRUE(poll_until([&] { return !script_answer(shell, number).empty(); }, 30s)) << shell.err();
        EXPECT_EQ(script_answer(shell, number), c.answer);
        EXPECT_TRUE(poll_until([] { return dialog_titles().empty(); }, 30s)) << "the dialog stays: " << dialog_titles();
    }
    shell.kill_now();
}

// The failure page's reset asks the same way, and there Enter declines: the
// data stays where it is and the page offers the reset as before.
TEST(PageDialogs, EnterDeclinesTheFailurePagesReset) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the failure page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    ShellProcess shell("reset-dialog");
    const fs::path scripts = shell.root() / "scripts";
    fs::create_directories(scripts);
    shell.set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", scripts.string());
    // A stored key too short beside encrypted data: the start ends on the
    // failure page with the reset offered.
    write_file(shell.settings_file(), settings_file_text("local", "null", "en", "null"));
    write_file(shell.data_dir() / "benchmark.json", "{}");
    store_key_item("com.lumovane.desktop", "short");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_output("desktop startup failed: OS credential store contains an invalid", 90s))
        << shell.err();
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 60s)) << shell.err();

    write_file(scripts / "1.js",
               "(() => { const box = document.querySelector('[data-action=\"confirm-reset\"]');"
               " box.checked = true; box.dispatchEvent(new Event('change'));"
               " document.querySelector('[data-action=\"archive-reset\"]').click(); return 'clicked'; })()");
    std::string titles;
    ASSERT_TRUE(poll_until([&] { return !(titles = dialog_titles()).empty() && titles != "error"; }, 30s))
        << "no dialog window of the main window; " << shell.err();
    EXPECT_EQ(titles, kTitle);
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "focus-dialog", kTitle}).has_value());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run_command({"xdotool", "key", "Return"}).has_value());
    ASSERT_TRUE(poll_until([&] { return !script_answer(shell, 1).empty(); }, 30s)) << shell.err();
    EXPECT_EQ(script_answer(shell, 1), "\"clicked\"");
    EXPECT_TRUE(poll_until([] { return dialog_titles().empty(); }, 30s)) << "the dialog stays: " << dialog_titles();

    write_file(scripts / "2.js",
               "[document.querySelector('[data-field=\"recovery-status\"]').textContent,"
               " document.querySelector('[data-action=\"archive-reset\"]').disabled]");
    ASSERT_TRUE(poll_until([&] { return !script_answer(shell, 2).empty(); }, 30s)) << shell.err();
    EXPECT_EQ(script_answer(shell, 2), "[\"\",false]") << "declined: no reset began";
    EXPECT_TRUE(fs::exists(shell.data_dir() / "benchmark.json"));
    EXPECT_EQ(stored_key_items("com.lumovane.desktop"), 1);
    shell.kill_now();
}

}  // namespace
}  // namespace lumovane::testing
