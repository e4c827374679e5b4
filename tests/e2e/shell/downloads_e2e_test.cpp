// Downloads of the runtime's page in the real binary: links to the runtime
// with a download attribute, a response that is an attachment, and files the
// page made itself (blob: and data: URLs, saved from a click of the user's
// only), each into a download folder that already holds a file of the
// suggested name; a download the exit cuts off, or a crash left, leaves
// nothing behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "platform/core/download_files.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/support/main_loop.h"
#include "tests/support/notification_server.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A page script's helpers: `follow` clicks a link from the script, `offer`
// lays a link (or, for a function, a button running it) over the whole page
// for the user to click once, and tells the runtime it did with
// /offered?n=N.
constexpr const char* kLinkHelpers =
    " const pause = (ms) => new Promise((done) => setTimeout(done, ms));"
    " const follow = (href, name) => { const a = document.createElement('a'); a.href = href;"
    "  if (name !== undefined) a.download = name; document.body.append(a); a.click(); a.remove(); };"
    " const offer = (n, target, name) => {"
    "  const a = document.createElement(typeof target === 'function' ? 'button' : 'a');"
    "  a.textContent = 'Save'; a.style.cssText = 'position:fixed;inset:0;z-index:9;display:block;width:100%;"
    "height:100%';"
    "  if (typeof target === 'function') a.onclick = target; else { a.href = target; a.download = name; }"
    "  a.addEventListener('click', () => setTimeout(() => a.remove(), 0));"
    "  document.body.append(a); fetch('/offered?n=' + n).catch(() => {}); };";

// Whether the page has offered its link number `n` (see kLinkHelpers).
bool offered(const fs::path& requests, int n) {
    return read_file(requests).find("/offered?n=" + std::to_string(n) + "\n") != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// What the fixture runtime serves at /download/report.csv.
const std::string kServed = "id,value\n1,served by the fixture runtime\n";
const std::string kMadeByThePage = "id,value\n2,made by the page\n";

// Each step's link, started when the test opens the step's gate: links of
// the runtime followed by the script, files the page made offered for a
// click of the user's.
std::string download_steps_script() {
    return std::string("if (location.pathname === '/') { (async () => {") + kLinkHelpers +
           " const made = URL.createObjectURL(new Blob(['id,value\\n2,made by the page\\n'], {type: 'text/csv'}));"
           " const steps = ["
           "  () => follow('/download/report.csv', 'report.csv'),"
           "  () => follow('/download/report.csv', 'report.csv'),"
           "  () => follow('/download/report.csv'),"
           "  () => offer(4, made, 'report.csv'),"
           "  () => offer(5, made, 'report.csv'),"
           "  () => offer(6, 'data:text/csv,' + encodeURIComponent('id,value\\n2,made by the page\\n'), 'report.csv'),"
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
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", download_steps_script());
    test_support::StandInServer notifications;
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 60s)) << shell.err();
    ASSERT_TRUE(wait_viewable("Lumovane", kEventLimit));

    enum class Start { Script, UserClick };
    struct Step {
        const char* what;
        Start start;
        std::string saved_as;
        const std::string& content;
    } steps[] = {
        {"a link with a download attribute", Start::Script, "report (1).csv", kServed},
        {"the same link again", Start::Script, "report (2).csv", kServed},
        {"an attachment", Start::Script, "report (3).csv", kServed},
        {"a blob the page made", Start::UserClick, "report (4).csv", kMadeByThePage},
        {"the same blob again", Start::UserClick, "report (5).csv", kMadeByThePage},
        {"a data URL", Start::UserClick, "report (6).csv", kMadeByThePage},
    };
    std::set<std::string> expected{"report.csv"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        write_file(gate, std::to_string(i + 1));
        if (step.start == Start::UserClick) {
            ASSERT_TRUE(poll_until([&] { return offered(requests, static_cast<int>(i + 1)); }, kEventLimit))
                << step.what << "\n"
                << shell.err();
            ASSERT_TRUE(click_main_window()) << step.what;
        }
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
    // The user is told as of a saved one: the name it was to have, and why.
    ASSERT_TRUE(test_support::pump_until([&] { return notifications.calls.size() > std::size(steps); }, 60s))
        << shell.err() << shell.log();
    EXPECT_EQ(notifications.calls.size(), std::size(steps) + 1);
    EXPECT_EQ(notifications.calls.back().summary, "Download failed");
    const std::string cause = line.substr(line.find(" failed: ") + 9);
    EXPECT_EQ(notifications.calls.back().body, "report.csv\n" + cause);
}

// A script's clicks on links to files its page made save nothing and tell
// nothing but a line each in the log; the user's click on one saves it, and
// so does a script's click that the user's click on a button runs.
TEST(DownloadsEndToEnd, FilesThePageMadeAreSavedOnlyFromAClickOfTheUser) {
    ShellProcess shell("downloads-gesture");
    const fs::path folder = shell.root() / "home" / "Downloads";
    write_file(shell.root() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(folder);
    const fs::path requests = shell.root() / "requests.txt";
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests.string());
    constexpr int kScriptClicks = 50;
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                  std::string("if (location.pathname === '/') { (async () => {") + kLinkHelpers +
                      " const made = (text) => URL.createObjectURL(new Blob([text], {type: 'text/csv'}));"
                      " for (let i = 0; i < " +
                      std::to_string(kScriptClicks) +
                      "; i++) {"
                      "  follow(i % 5 ? made('n,' + i) : 'data:text/csv,n%2C' + i, 'unasked-' + i + '.csv');"
                      "  await pause(20); }"
                      " offer(1, made('asked'), 'asked.csv');"
                      " while (document.querySelector('a[download=\"asked.csv\"]')) await pause(100);"
                      " offer(2, () => follow(made('exported'), 'exported.csv'));"
                      " })(); }");
    test_support::StandInServer notifications;
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", 60s)) << shell.err();
    ASSERT_TRUE(wait_viewable("Lumovane", kEventLimit));

    const std::string refused = "refused: the page started it without a click of the user";
    ASSERT_TRUE(test_support::pump_until([&] { return count_of(shell.log(), refused) >= kScriptClicks; }, 60s))
        << count_of(shell.log(), refused) << " refused\n"
        << shell.log();
    ASSERT_TRUE(poll_until([&] { return offered(requests, 1); }, kEventLimit)) << shell.err();
    EXPECT_EQ(entries(folder), std::set<std::string>{});
    EXPECT_TRUE(notifications.calls.empty());
    const std::string log = shell.log();
    EXPECT_EQ(count_of(log, refused), kScriptClicks) << log;
    EXPECT_EQ(count_of(log, "[lumovane_desktop::downloads][WARN] download of blob:http://127.0.0.1:"), 40) << log;
    EXPECT_EQ(count_of(log, "[lumovane_desktop::downloads][WARN] download of data:text/csv,n%2C"), 10) << log;

    ASSERT_TRUE(click_main_window());
    ASSERT_TRUE(test_support::pump_until(
        [&] { return notifications.calls.size() == 1 && fs::exists(folder / "asked.csv"); }, 60s))
        << shell.err() << shell.log();
    EXPECT_EQ(read_file(folder / "asked.csv"), "asked");
    EXPECT_EQ(notifications.calls[0].summary, "Download saved");

    ASSERT_TRUE(poll_until([&] { return offered(requests, 2); }, kEventLimit)) << shell.err();
    ASSERT_TRUE(click_main_window());
    ASSERT_TRUE(test_support::pump_until(
        [&] { return notifications.calls.size() == 2 && fs::exists(folder / "exported.csv"); }, 60s))
        << shell.err() << shell.log();
    EXPECT_EQ(read_file(folder / "exported.csv"), "exported");
    EXPECT_EQ(entries(folder), (std::set<std::string>{"asked.csv", "exported.csv"}));
    EXPECT_EQ(count_of(shell.log(), refused), kScriptClicks);
}

// The process the fixture keeps a held download's connection open with
// ("holder=PID" in its report), ended by the test once it is done.
class HeldDownload {
public:
    explicit HeldDownload(const ShellProcess& shell) : report_(shell.root() / "fixture-report.txt") {}
    ~HeldDownload() {
        const std::string report = "\n" + read_file(report_);
        for (std::size_t at = 0; (at = report.find("\nholder=", at)) != std::string::npos; ++at)
            ::kill(static_cast<pid_t>(std::stol(report.substr(at + 8))), SIGKILL);
    }

private:
    fs::path report_;
};

// The private folders of downloads under way in `folder`, and whether one
// of them has begun to be written.
std::set<std::string> staging_folders(const fs::path& folder) {
    std::set<std::string> names;
    for (const std::string& name : entries(folder))
        if (name.rfind(".download-", 0) == 0) names.insert(name);
    return names;
}
bool download_written(const fs::path& folder) {
    for (const std::string& name : staging_folders(folder))
        for (const auto& entry : fs::directory_iterator(folder / name))
            if (entry.path().filename().string().rfind("held.csv", 0) == 0) return true;
    return false;
}

// Sets the shell up with a download folder and a page that starts a download
// the runtime never finishes.
fs::path start_held_download(ShellProcess& shell) {
    const fs::path folder = shell.root() / "home" / "Downloads";
    write_file(shell.root() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    fs::create_directories(folder);
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", std::string("if (location.pathname === '/') {") + kLinkHelpers +
                                                      " follow('/download/held.csv', 'held.csv'); }");
    return folder;
}

TEST(DownloadsEndToEnd, ADownloadTheExitCutsOffLeavesNothingBehind) {
    ShellProcess shell("downloads-exit");
    HeldDownload held(shell);
    const fs::path folder = start_held_download(shell);
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(poll_until([&] { return download_written(folder); }, kStartLimit)) << shell.err() << shell.log();
    ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
    ASSERT_EQ(shell.wait_exit(kEventLimit), std::optional<int>(0)) << shell.err();
    EXPECT_EQ(entries(folder), std::set<std::string>{});
    EXPECT_NE(shell.log().find("[lumovane_desktop::downloads][WARN] download of http://127.0.0.1:"), std::string::npos)
        << shell.log();
    EXPECT_NE(shell.log().find("/download/held.csv ended: the application ended before the download finished"),
              std::string::npos)
        << shell.log();
}

// What a killed shell's download left is removed at the next start; the
// private folder of a download that a running process still writes, and a
// folder the shell did not make, stay.
TEST(DownloadsEndToEnd, AtStartWhatAnEndedShellsDownloadLeftIsRemovedAndNothingElse) {
    ShellProcess shell("downloads-abandoned");
    HeldDownload held(shell);
    const fs::path folder = start_held_download(shell);
    const pid_t killed = shell.start();
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(poll_until([&] { return download_written(folder); }, kStartLimit)) << shell.err() << shell.log();
    const std::set<std::string> abandoned = staging_folders(folder);
    ASSERT_EQ(abandoned.size(), 1u);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_EQ(shell.wait_exit(kEventLimit, killed), std::optional<int>(128 + SIGKILL));

    // A download of another running process, as the shell stages one.
    auto running = platform::downloads::stage_file(folder, "running.csv");
    ASSERT_TRUE(running.ok()) << running.error();
    write_file(running->file, "partial");
    const fs::path not_ours = folder / ".download-NotOur";
    fs::create_directories(not_ours);
    fs::permissions(not_ours, fs::perms::owner_all, fs::perm_options::replace);
    write_file(not_ours / "notes.txt", "the user's");
    ASSERT_EQ(staging_folders(folder).size(), 3u);

    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", "");
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    ASSERT_TRUE(poll_until([&] { return !fs::exists(folder / *abandoned.begin()); }, kEventLimit))
        << "the abandoned download's folder stays";
    EXPECT_EQ(staging_folders(folder),
              (std::set<std::string>{running->staging_dir.filename().string(), not_ours.filename().string()}));
    EXPECT_EQ(read_file(running->file), "partial");
    EXPECT_EQ(read_file(not_ours / "notes.txt"), "the user's");
    platform::downloads::discard_staged_file(*running);
}

}  // namespace
}  // namespace lumovane::testing
