// The runtime page's alert(), confirm() and prompt() in the real binary on
// a real desktop (xfwm4): each is a dialog window of the main window titled
// with the product name, never with the page's address, and Enter answers
// it with OK, as a user pressing it expects; only the failure page's
// confirmation of its reset, which cannot be undone, keeps Cancel for Enter.
// A page's dialogs hold nothing else up: however many come and however much
// text they carry, a second launch, the main loop and the main window's
// close go on, and from the third in a row the page's dialogs can be stopped.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/runtime/local/command_output.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kTitle = "Lumovane";

// The titles of the main window's dialogs, one a line.
std::string dialog_titles() { return run_command({LUMOVANE_X11_TOOL, "dialogs", kTitle}).value_or("error"); }

// The X window of the main window's first dialog; empty when there is none.
std::string first_dialog() {
    const std::string ids = run_command({LUMOVANE_X11_TOOL, "dialog-ids", kTitle}).value_or("");
    return ids.substr(0, ids.find('\n'));
}

// Waits for a dialog of the main window, gives it the focus and presses
// `keys` in it (xdotool's names, one a word), as a user does; false when no
// dialog came or it stayed.
bool press_in_dialog(const std::vector<std::string>& keys) {
    std::string dialog;
    if (!poll_until([&] { return !(dialog = first_dialog()).empty(); }, kEventLimit)) return false;
    // The window manager gives a dialog the focus on mapping; asked again,
    // since a loaded desktop may be late.
    if (!run_command({LUMOVANE_X11_TOOL, "focus-dialog", kTitle})) return false;
    std::this_thread::sleep_for(300ms);
    for (const std::string& key : keys)
        if (!run_command({"xdotool", "key", key})) return false;
    return poll_until([&] { return first_dialog() != dialog; }, kEventLimit);
}

// A shell whose main window runs the test's scripts 1.js, 2.js, ...
class PageDialogs : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LUMOVANE_TEST_HOOKS
        GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
        scripts_ = shell_.use_main_scripts();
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
    fs::path scripts_;
    int scripts_run_ = 0;
};

TEST_F(PageDialogs, AreTheShellsOwnAndEnterAnswersOk) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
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

// Answered, a dialog leaves the keyboard with the page, where it was.
TEST_F(PageDialogs, KeysReachThePageAgainOnceADialogIsAnswered) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));
    EXPECT_EQ(run("(() => { const field = document.createElement('input'); field.id = 'typed';"
                  " document.body.prepend(field); field.focus(); return 'ready'; })()"),
              "\"ready\"");
    std::string titles;
    EXPECT_EQ(enter_in_dialog("alert('Saved.') === undefined", titles), "true");
    ASSERT_TRUE(wait_focused(kTitle, kEventLimit));
    EXPECT_TRUE(run_command({"xdotool", "type", "--delay", "50", "broker"}).has_value());
    EXPECT_TRUE(poll_until([&] { return run("document.getElementById('typed').value") == "\"broker\""; }, kEventLimit))
        << run("document.getElementById('typed').value");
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
    ASSERT_TRUE(shell_.wait_for_output("desktop startup failed: OS credential store contains an invalid", kStartLimit))
        << shell_.err();
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();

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

// A page that shows dialog after dialog holds neither the application nor
// its main window: a second launch hands over, and closing the main window
// (no tray icon, no shortcut) ends the shell, answering the page.
TEST_F(PageDialogs, ALoopOfDialogsHoldsNeitherASecondLaunchNorTheClose) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));
    EXPECT_EQ(run("setTimeout(() => { for (;;) alert('Once more'); }, 0), 'looping'"), "\"looping\"");
    ASSERT_TRUE(poll_until([] { return !first_dialog().empty(); }, kEventLimit)) << shell_.err();

    const pid_t second = shell_.start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell_.wait_exit(kEventLimit, second), std::optional<int>(0)) << "the second launch was not heard";

    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close-owner", kTitle}).has_value());
    EXPECT_EQ(shell_.wait_exit(kStartLimit), std::optional<int>(0)) << "the close did nothing: " << shell_.err();
}

// Stopped, a loop of dialogs is answered as fast as it asks, and that holds
// the application no more than the dialogs did.
TEST_F(PageDialogs, AStoppedLoopOfDialogsHoldsNothingEither) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));
    EXPECT_EQ(run("setTimeout(() => { for (;;) alert('Once more'); }, 0), 'looping'"), "\"looping\"");
    ASSERT_TRUE(press_in_dialog({"Return"})) << shell_.err();
    ASSERT_TRUE(press_in_dialog({"Return"})) << shell_.err();
    ASSERT_TRUE(press_in_dialog({"shift+Tab", "space", "Tab", "Return"})) << shell_.err();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(first_dialog(), "") << "a dialog was shown after the stop";

    const pid_t second = shell_.start();
    ASSERT_GT(second, 0);
    EXPECT_EQ(shell_.wait_exit(kEventLimit, second), std::optional<int>(0)) << "the second launch was not heard";
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close-owner", kTitle}).has_value());
    EXPECT_EQ(shell_.wait_exit(kStartLimit), std::optional<int>(0)) << "the close did nothing: " << shell_.err();
}

// A megabyte of text comes up at once, in a dialog that fits the screen,
// while the application goes on answering; the close still ends the shell.
TEST_F(PageDialogs, AMegabyteAlertFitsTheScreenAndHoldsNothingUp) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));
    const char* const kMegabyte =
        "window.text = ('Broker sessions kept: ' + '\u00fc'.repeat(40) + '\\n').repeat(16000);";
    const struct Case {
        const char* name;
        const char* dialog;
    } cases[] = {
        {"alert", "alert(text)"},
        {"confirm", "confirm(text)"},
        {"prompt", "prompt(text, text.replaceAll('\\n', ' '))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(std::string(kMegabyte) + " setTimeout(() => " + c.dialog + ", 0), 'asked'"), "\"asked\"");
        std::string geometry;
        ASSERT_TRUE(poll_until(
            [&] {
                return !(geometry = run_command({LUMOVANE_X11_TOOL, "dialog-geometry", kTitle}).value_or("")).empty();
            },
            kEventLimit))
            << "no dialog came\n"
            << shell_.err();
        // Asked while the dialog is up: the hand-over waits for the main loop.
        const pid_t second = shell_.start();
        ASSERT_GT(second, 0);
        EXPECT_EQ(shell_.wait_exit(kEventLimit, second), std::optional<int>(0)) << "the main loop did not answer";
        int x = 0, y = 0, width = 0, height = 0, screen_width = 0, screen_height = 0;
        std::istringstream(geometry) >> x >> y >> width >> height >> screen_width >> screen_height;
        EXPECT_GT(width, 0) << geometry;
        EXPECT_GE(x, 0) << geometry;
        EXPECT_GE(y, 0) << geometry;
        EXPECT_LE(x + width, screen_width) << geometry;
        EXPECT_LE(y + height, screen_height) << geometry;
        ASSERT_TRUE(press_in_dialog({"Escape"})) << shell_.err();
    }

    EXPECT_EQ(run("setTimeout(() => alert('x'.repeat(1 << 20)), 0), 'asked'"), "\"asked\"");
    ASSERT_TRUE(poll_until([] { return !first_dialog().empty(); }, kEventLimit)) << shell_.err();
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close-owner", kTitle}).has_value());
    EXPECT_EQ(shell_.wait_exit(kStartLimit), std::optional<int>(0)) << "the close did nothing: " << shell_.err();
}

// The third dialog in a row offers to stop the page's dialogs; ticked, the
// page's further alert(), confirm() and prompt() are refused at once,
// unshown, until a new page is loaded.
TEST_F(PageDialogs, TheThirdDialogInARowOffersToStopThePagesDialogs) {
    ASSERT_GT(shell_.start(), 0);
    ASSERT_TRUE(shell_.wait_for_phase("runtime_page_finished", kStartLimit)) << shell_.err();
    ASSERT_TRUE(wait_viewable(kTitle, 30s));
    EXPECT_EQ(run("window.answers = []; setTimeout(() => {"
                  " for (let i = 1; i <= 3; ++i) alert('Number ' + i);"
                  " answers.push(confirm('Disconnect?'), prompt('Name:', 'copy'));"
                  " alert('Last'); answers.push('done'); }, 0), 'started'"),
              "\"started\"");
    ASSERT_TRUE(press_in_dialog({"Return"})) << shell_.err();
    ASSERT_TRUE(press_in_dialog({"Return"})) << shell_.err();
    // From the answer, the box is the widget before it: tick it, go back, answer.
    ASSERT_TRUE(press_in_dialog({"shift+Tab", "space", "Tab", "Return"})) << shell_.err();
    EXPECT_EQ(run("JSON.stringify(answers)"), "\"[false,null,\\\"done\\\"]\"") << shell_.err();
    EXPECT_EQ(first_dialog(), "") << "a dialog was shown after the stop";

    // A new page asks afresh.
    auto pages = [&] {
        const auto phases = shell_.phases();
        return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished"));
    };
    const auto before = pages();
    EXPECT_EQ(run("location.reload(), 'reloading'"), "\"reloading\"");
    ASSERT_TRUE(poll_until([&] { return pages() > before; }, kStartLimit)) << shell_.err();
    std::string titles;
    EXPECT_EQ(enter_in_dialog("alert('Fresh') === undefined", titles), "true");
    EXPECT_EQ(titles, kTitle);
}

}  // namespace
}  // namespace lumovane::testing
