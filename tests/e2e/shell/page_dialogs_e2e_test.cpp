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

// A shell whose main window runs the test's scripts 1.js, 2.js, ...
class PageDialogs : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LUMOVANE_TEST_HOOKS
        GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
        fs::create_directories(scripts_);
        shell_.set_env("LUMOVANE_TEST_MAIN_SCRIPT_DIR", scripts_.string());
    }

    // Runs the next script, which opens a dialog, and presses Enter in that
    // dialog as a user does; the script's answer. The dialog's titles, one
    // a line, go to `titles`.
    std::string enter_in_dialog(const std::string& script, std::string& titles) {
        const int number = ++scripts_run_;
        write_file(scripts_ / (std::to_string(number) + ".js"), script);
        titles.clear();
        if (!poll_until([&] { return !(titles = dialog_titles()).empty() && titles != "error"; }, 30s)) {
            ADD_FAILURE() << "no dialog window of the main window; " << shell_.err();
            return "";
        }
        // The dialog holds the focus (the window manager gives it on mapping;
        // asked again, since a loaded desktop may be late).
        EXPECT_TRUE(run_command({LUMOVANE_X11_TOOL, "focus-dialog", kTitle}).has_value());
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(run_command({"xdotool", "key", "Return"}).has_value());
        EXPECT_TRUE(poll_until([&] { return !script_answer(shell_, number).empty(); }, 30s)) << shell_.err();
        EXPECT_TRUE(poll_until([] { return dialog_titles().empty(); }, 30s)) << "the dialog stays: " << dialog_titles();
        return script_answer(shell_, number);
    }

    // Runs the next script, which opens no dialog; its answer.
    std::string run(const std::string& script) {
        const int number = ++scripts_run_;
        write_file(scripts_ / (std::to_string(number) + ".js"), script);
        EXPECT_TRUE(poll_until([&] { return !script_answer(shell_, number).empty(); }, 30s)) << shell_.err();
        return script_answer(shell_, number);
    }

    ShellProcess shell_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    const fs::path scripts_ = shell_.root() / "scripts";
    int scripts_run_ = 0;
};

TEST_F(PageDialogs, AreTheShellsOwnAndEnterAnswersOk) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", 90s)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));

    const struct Case {
        const char* script;
        const char* answer;  // what the page gets for Enter
    } cases[] = {
        {"confirm('Disconnect <all> clients?')", "true"},
        {"alert('Saved <b>broker-1</b> & its sessions.') === undefined", "true"},
        {"prompt('Name the copy:', 'broker-1 copy')", "\"broker-1 copy\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::string titles;
        const std::string answer = enter_in_dialog(c.script, titles);
        EXPECT_EQ(titles, kTitle) << "one dialog, titled with the product name";
        EXPECT_EQ(titles.find("127.0.0.1"), std::string::npos);
        EXPECT_EQ(answer, c.answer);
        if (answer.empty()) break;  // the page still waits
    }
}

// The failure page's reset asks the same way, and there Enter declines: the
// data stays where it is and the page offers the reset as before.
TEST_F(PageDialogs, EnterDeclinesTheFailurePagesReset) {
    // A stored key too short beside encrypted data: the start ends on the
    // failure page with the reset offered.
    write_file(shell_.settings_file(), settings_file_text("local", "null", "en", "null"));
    write_file(shell_.data_dir() / "benchmark.json", "{}");
    store_key_item("com.lumovane.desktop", "short");
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_output("desktop startup failed: OS credential store contains an invalid", 90s))
        << shell_.err();
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", 60s)) << shell_.err();

    std::string titles;
    EXPECT_EQ(enter_in_dialog("(() => { const box = document.querySelector('[data-action=\"confirm-reset\"]');"
                              " box.checked = true; box.dispatchEvent(new Event('change'));"
                              " document.querySelector('[data-action=\"archive-reset\"]').click();"
                              " return 'clicked'; })()",
                              titles),
              "\"clicked\"");
    EXPECT_EQ(titles, kTitle);
    EXPECT_EQ(run("[document.querySelector('[data-field=\"recovery-status\"]')?.textContent,"
                  " document.querySelector('[data-action=\"archive-reset\"]')?.disabled]"),
              "[\"\",false]")
        << "declined: no reset began";
    EXPECT_TRUE(fs::exists(shell_.data_dir() / "benchmark.json"));
    EXPECT_EQ(stored_key_items("com.lumovane.desktop"), 1);
}

}  // namespace
}  // namespace lumovane::testing
