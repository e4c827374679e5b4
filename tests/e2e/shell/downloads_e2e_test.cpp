// Downloads of the runtime's page in the real binary: links to the runtime
// with a download attribute, a response that is an attachment, and files the
// page made itself (blob: and data: URLs), each into a download folder that
// already holds a file of the suggested name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tests/e2e/shell/shell_process.h"
#include "tests/support/main_loop.h"
#include "tests/support/notification_server.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the fixture runtime serves at /download/report.csv.
const std::string kServed = "id,value\n1,served by the fixture runtime\n";
const std::string kMadeByThePage = "id,value\n2,made by the page\n";

// Each step's link, started when the test opens the step's gate.
std::string download_steps_script() {
    return "if (location.pathname === '/') { (async () => {"
           " const pause = (ms) => new Promise((done) => setTimeout(done, ms));"
           " const follow = (href, name) => { const a = document.createElement('a'); a.href = href;"
           "  if (name !== undefined) a.download = name; document.body.append(a); a.click(); a.remove(); };"
           " const made = URL.createObjectURL(new Blob(['id,value\\n2,made by the page\\n'], {type: 'text/csv'}));"
           " const steps = ["
           "  () => follow('/download/report.csv', 'report.csv'),"
           "  () => follow('/download/report.csv', 'report.csv'),"
           "  () => follow('/download/report.csv'),"
           "  () => follow(made, 'report.csv'),"
           "  () => follow(made, 'report.csv'),"
           "  () => follow('data:text/csv,' + encodeURIComponent('id,value\\n2,made by the page\\n'), 'report.csv'),"
           "  () => follow('/download/cut.csv', 'report.csv'),"
           " ];"
           // A navigation that becomes a download stops the page's requests
           // under way, a poll of the gate among them.
           " const opened = async (n) => {"
           "  try { return (await fetch('/gate?n=' + n)).ok; } catch (e) { return false; } };"
           " for (let i = 0; i < steps.length; i++) {"
           "  while (!(await opened(i + 1))) await pause(100);"
           "  steps[i](); }"
           " })(); }";
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(DownloadsEndToEnd, DownloadsKeepTheFileThatIsThereAndTakeTheNextFreeName) {
    ShellProcess shell("downloads");
    const fs::path folder = shell.root() / "home" / "Downloads";
    write_file(shell.root() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    const std::string mine = "the user's own report\n";
    write_file(folder / "report.csv", mine);
    const fs::path gate = shell.root() / "gate.txt";
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", download_steps_script());
    test_support::StandInServer notifications;
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 60s)) << shell.err();

    struct Step {
        const char* what;
        std::string saved_as;
        const std::string& content;
    } steps[] = {
        {"a link with a download attribute", "report (1).csv", kServed},
        {"the same link again", "report (2).csv", kServed},
        {"an attachment", "report (3).csv", kServed},
        {"a blob the page made", "report (4).csv", kMadeByThePage},
        {"the same blob again", "report (5).csv", kMadeByThePage},
        {"a data URL", "report (6).csv", kMadeByThePage},
    };
    std::set<std::string> expected{"report.csv"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        write_file(gate, std::to_string(i + 1));
        const fs::path saved = folder / step.saved_as;
        const bool arrived = test_support::pump_until(
            [&] { return notifications.calls.size() > i && fs::exists(saved); }, std::chrono::seconds(60));
        EXPECT_EQ(read_file(folder / "report.csv"), mine) << step.what;
        ASSERT_TRUE(arrived) << step.what << "\n" << shell.err() << shell.log();
        EXPECT_EQ(read_file(saved), step.content) << step.what;
        EXPECT_EQ(notifications.calls[i].summary, "Download saved") << step.what;
        EXPECT_EQ(notifications.calls[i].body, saved.string()) << step.what;
        // Nothing but the saved files: no partial file, no private folder left.
        expected.insert(step.saved_as);
        EXPECT_EQ(entries(folder), expected) << step.what;
    }
    EXPECT_NE(
        shell.log().find("[lumovane_desktop::downloads][INFO] download saved: " + (folder / "report (6).csv").string()),
        std::string::npos)
        << shell.log();

    // A download cut short is logged with its cause and leaves nothing
    // behind, its own partial file included.
    write_file(gate, std::to_string(std::size(steps) + 1));
    const std::string failed = "[lumovane_desktop::downloads][ERROR] download of http://127.0.0.1:";
    ASSERT_TRUE(test_support::pump_until([&] { return shell.log().find(failed) != std::string::npos; },
                                         std::chrono::seconds(60)))
        << shell.err() << shell.log();
    const std::string log = shell.log();
    const std::string line = log.substr(log.find(failed), log.find('\n', log.find(failed)) - log.find(failed));
    EXPECT_NE(line.find("/download/cut.csv failed: "), std::string::npos) << line;
    EXPECT_EQ(entries(folder), expected);
    EXPECT_EQ(read_file(folder / "report.csv"), mine);
    EXPECT_EQ(notifications.calls.size(), std::size(steps));
}

}  // namespace
}  // namespace lumovane::testing
