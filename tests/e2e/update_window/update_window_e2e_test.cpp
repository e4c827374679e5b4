// The software update window end to end: the real shell under its own X
// display and session bus, the fixture runtime whose page opens the window,
// and an update feed of the test's own over https. A probe script in the
// window's page writes what the page shows to the console, which a test
// build passes on to the shell's output.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/json/json_reader.h"
#include "tests/e2e/shell/shell_process.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/settings_text.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;
using platform::json::Value;

constexpr std::string_view kFeedPath = "/desktop/stable/latest.json";
constexpr const char* kEnglishTitle = "Lumovane Software Update";
constexpr std::string_view kProbeMarker = "UPDATE-PAGE ";

// Writes a summary of the page on every change: texts, what is visible,
// the visible buttons with their labels and the focused one.
constexpr const char* kProbeScript = R"JS(
document.addEventListener("DOMContentLoaded", () => {
  const q = (name) => document.querySelector("[" + name + "]");
  const shown = (element) => !element.closest("[hidden]");
  let last = "";
  const snapshot = () => {
    const progress = q("data-progress");
    const text = JSON.stringify({
      heading: q("data-heading").textContent,
      versions: q("data-versions").textContent,
      restart: q("data-restart").textContent,
      status: q("data-status-title").textContent,
      progress: shown(q("data-progress-wrap")) ? (progress.hasAttribute("value") ? progress.value : "activity") : null,
      progressCopy: q("data-progress-copy").textContent,
      diagnostic: shown(q("data-diagnostic")) ? q("data-diagnostic").textContent : null,
      notes: shown(q("data-notes-wrap")) ? q("data-notes").innerHTML : null,
      buttons: Array.from(document.querySelectorAll("[data-action]")).filter(shown)
        .map((b) => b.dataset.action + ":" + b.textContent),
      focus: (document.activeElement && document.activeElement.dataset.action) || "",
    });
    if (text !== last) { last = text; console.log("UPDATE-PAGE " + text); }
  };
  new MutationObserver(() => setTimeout(snapshot, 0))
    .observe(document.body, {subtree: true, childList: true, characterData: true, attributes: true});
  setTimeout(snapshot, 0);
});
)JS";

// The runtime page checks (as the main window's own check does) and then
// opens the update window twice.
constexpr const char* kMainPageScript =
    "if (location.pathname === '/') { (async () => { const ipc = window.__lumovaneIpc; const results = [];"
    " for (const name of ['desktop_update_check_now', 'desktop_update_open_window', 'desktop_update_open_window']) {"
    "  try { results.push({ok: true, value: await ipc.invoke(name, {})}); }"
    "  catch (e) { results.push({ok: false}); } }"
    " fetch('/report?' + results.map((r) => !r.ok ? 'error' : r.value === null ? 'null' : 'value').join(','));"
    " })(); }";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

std::vector<std::string> windows_named(const std::string& title) {
    auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
    std::vector<std::string> ids;
    std::istringstream lines(found.value_or(""));
    for (std::string id; std::getline(lines, id);)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

bool viewable(const std::string& title) {
    return run_command({LUMOVANE_X11_TOOL, "viewable", title}).value_or("") == "1";
}

// Gives the window the keyboard focus and presses a key in it.
bool press_in(const std::string& title, const std::string& key) {
    const auto ids = windows_named(title);
    if (ids.empty()) return false;
    return run_command({"xdotool", "windowfocus", "--sync", ids.front(), "key", "--delay", "80", key}).has_value();
}

// With UPDATE_WINDOW_SCREENSHOTS set, the screen of each state is kept there
// to be looked at.
void screenshot(const std::string& name) {
    const char* dir = std::getenv("UPDATE_WINDOW_SCREENSHOTS");
    if (!dir) return;
    // The engine paints a moment after the page changed.
    std::this_thread::sleep_for(1s);
    (void)run_command({"import", "-window", "root", std::string(dir) + "/" + name + ".png"});
}

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run_command({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}));
        write_file(dir_ / "package.tar.gz", "not a real package");
        ASSERT_TRUE(run_command({"minisign", "-S", "-s", path("key.sec"), "-m", path("package.tar.gz"), "-x",
                                 path("package.minisig"), "-t", "lumovane-desktop 1.9.0"}));
        signature_ = base64_of(read_file(dir_ / "package.minisig"));
        shell_.set_env("LUMOVANE_TEST_UPDATER_ENDPOINT", server_.origin() + std::string(kFeedPath));
        shell_.set_env("LUMOVANE_TEST_UPDATER_PUBKEY", base64_of(read_file(dir_ / "key.pub")));
        shell_.set_env("LUMOVANE_TEST_UPDATER_CA_FILE", ca_file_.string());
        shell_.set_env("LUMOVANE_TEST_CONSOLE_TO_STDOUT", "1");
        shell_.set_env("LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT", kProbeScript);
        shell_.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", kMainPageScript);
        shell_.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", (shell_.root() / "requests.txt").string());
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string feed(std::string_view version, std::string_view notes) const {
        std::string escaped;
        for (char c : notes) {
            if (c == '\n') escaped += "\\n";
            else if (c == '"') escaped += "\\\"";
            else escaped += c;
        }
        return std::string(R"({"version":")") + std::string(version) + R"(","notes":")" + escaped +
               R"(","pub_date":"2026-03-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" + server_.origin() +
               R"(/package.tar.gz","signature":")" + signature_ + R"("}}})";
    }

    void serve(HttpsTestServer::Answer answer) {
        std::lock_guard lock(mutex_);
        feed_answer_ = std::move(answer);
    }

    HttpsTestServer::Answer answer(const std::string& target) {
        std::lock_guard lock(mutex_);
        if (target == kFeedPath) return feed_answer_;
        return {404, "not found"};
    }

    // The page's summaries so far, oldest first.
    std::vector<Value> states() const {
        std::vector<Value> found;
        // The web engine writes console messages to standard error.
        std::istringstream lines(shell_.err());
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(kProbeMarker);
            if (at == std::string::npos) continue;
            if (auto value = platform::json::parse(line.substr(at + kProbeMarker.size()))) found.push_back(*value);
        }
        return found;
    }

    // Waits for the page to show `heading` with these buttons; the summary.
    Value wait_for(const std::string& heading, const std::vector<std::string>& buttons) {
        Value seen;
        wait_until(
            [&] {
                auto all = states();
                if (all.empty()) return false;
                seen = all.back();
                return text(seen, "heading") == heading && button_list(seen) == buttons;
            },
            kStartLimit);
        return seen;
    }

    static std::string text(const Value& state, std::string_view key) {
        const std::string* value = state.get(key).as_string();
        return value ? *value : "<" + std::string(key) + " not a text>";
    }

    static std::vector<std::string> button_list(const Value& state) {
        std::vector<std::string> names;
        if (const auto* array = state.get("buttons").as_array())
            for (const auto& item : *array)
                if (const std::string* name = item.as_string()) names.push_back(*name);
        return names;
    }

    // What the runtime page's calls answered, one word each.
    std::string main_report() const {
        const std::string log = read_file(shell_.root() / "requests.txt");
        const auto at = log.find("/report?");
        return at == std::string::npos ? "" : log.substr(at + 8, log.find('\n', at) - at - 8);
    }

    ShellProcess shell_{"update-window"};
    std::filesystem::path dir_ = shell_.root();
    std::filesystem::path ca_file_ = dir_ / "ca.pem";
    std::string signature_;
    std::mutex mutex_;
    HttpsTestServer::Answer feed_answer_{500, "oops"};
    HttpsTestServer server_{[this](const std::string& target) { return answer(target); }, ca_file_};
};

TEST_F(UpdateWindowTest, ANewerReleaseIsOfferedWithItsNotesAsText) {
    serve({200, feed("1.9.0", "## Faster start\n- one\n- two <b>bold</b>\nplain line\nsecond line\n\n"
                              "#### four\n## \nafter\n  * star")});
    ASSERT_GT(shell_.start(), 0);
    Value state = wait_for("A new version is available", {"close:Later", "install:Install Update"});
    ASSERT_EQ(button_list(state), (std::vector<std::string>{"close:Later", "install:Install Update"}))
        << shell_.out() << shell_.err();
    EXPECT_EQ(text(state, "versions"), "Current version: 1.5.0  \u00b7  Version: 1.9.0");
    EXPECT_EQ(text(state, "restart"), "Installing this update will restart Lumovane.");
    EXPECT_EQ(text(state, "status"), "An update is available.");
    EXPECT_EQ(text(state, "focus"), "install");
    EXPECT_TRUE(state.get("progress").is_null());
    EXPECT_TRUE(state.get("diagnostic").is_null());
    // Markup in the notes stays text; headings, lists and paragraphs come
    // from the lines.
    EXPECT_EQ(text(state, "notes"),
              "<p class=\"release-date\">Released: 2026-03-01</p><h3>Faster start</h3><ul><li>one</li>"
              "<li>two &lt;b&gt;bold&lt;/b&gt;</li></ul><p>plain line\nsecond line</p><p>#### four\n## \nafter</p>"
              "<ul><li>star</li></ul>");
    // Opened twice: one window.
    EXPECT_EQ(windows_named(kEnglishTitle).size(), 1u);
    EXPECT_TRUE(wait_until([&] { return !main_report().empty(); }, kEventLimit));
    EXPECT_EQ(main_report(), "value,null,null");
    screenshot("available");

    // Enter presses the focused install button; the install's failure (the
    // feed server has no package to give) is shown as the error detail.
    ASSERT_TRUE(press_in(kEnglishTitle, "Return"));
    ASSERT_TRUE(wait_until([&] { return !states().back().get("diagnostic").is_null(); }, kEventLimit)) << shell_.out();
    EXPECT_EQ(text(states().back(), "diagnostic"),
              "failed to download the update package: status: the server answered 404 Not Found");
    screenshot("install-refused");

    // Escape closes the window when nothing can be cancelled.
    ASSERT_TRUE(press_in(kEnglishTitle, "Escape"));
    EXPECT_TRUE(wait_until([] { return !viewable(kEnglishTitle); }, kEventLimit));
}

TEST_F(UpdateWindowTest, UpToDateInTheStoredLanguage) {
    write_file(shell_.settings_file(), settings_with_locale("ja"));
    serve({200, feed("1.5.0", "")});
    ASSERT_GT(shell_.start(), 0);
    Value state = wait_for("最新の状態です！", {"close:OK"});
    ASSERT_EQ(button_list(state), std::vector<std::string>{"close:OK"}) << shell_.out() << shell_.err();
    EXPECT_EQ(text(state, "versions"), "現在のバージョン: 1.5.0");
    EXPECT_EQ(text(state, "status"), "");
    EXPECT_EQ(text(state, "restart"), "");
    EXPECT_EQ(text(state, "notes"),
              "<p class=\"release-date\">リリース日: 2026-03-01</p><p class=\"empty\">"
              "このバージョンのリリースノートはありません。</p>");
    EXPECT_TRUE(wait_until([] { return viewable("Lumovane ソフトウェアアップデート"); }, kEventLimit));
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(run_command({LUMOVANE_X11_TOOL, "geometry", "Lumovane ソフトウェアアップデート"}).value_or(""))
        >> x >> y >> width >> height;
    EXPECT_EQ(width, 560);
    EXPECT_EQ(height, 430);
    screenshot("up-to-date-ja");
}

TEST_F(UpdateWindowTest, ALocaleChangeRetitlesTheOpenWindow) {
    // The runtime page opens the window, then, once the test has seen the
    // window in English and opened the gate, changes the language; the answer
    // is the stored code.
    const std::filesystem::path gate = dir_ / "gate";
    write_file(gate, "0");
    shell_.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate.string());
    shell_.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT",
                   "if (location.pathname === '/') { (async () => { const ipc = window.__lumovaneIpc;"
                   " await ipc.invoke('desktop_update_check_now', {});"
                   " await ipc.invoke('desktop_update_open_window', {});"
                   " while (!(await fetch('/gate?n=1')).ok) await new Promise((done) => setTimeout(done, 100));"
                   " const de = await ipc.invoke('desktop_shell_set_locale', {locale: 'de'});"
                   " fetch('/report?' + de); })(); }");
    serve({200, feed("1.5.0", "")});
    ASSERT_GT(shell_.start(), 0);
    Value english = wait_for("You\u2019re up to date!", {"close:OK"});
    ASSERT_EQ(text(english, "heading"), "You\u2019re up to date!") << shell_.out() << shell_.err();
    ASSERT_TRUE(wait_until([] { return viewable(kEnglishTitle); }, kEventLimit));
    write_file(gate, "1");
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane Software-Update"); }, kEventLimit))
        << shell_.out() << shell_.err();
    EXPECT_TRUE(windows_named(kEnglishTitle).empty());
    EXPECT_TRUE(wait_until([this] { return main_report() == "de"; }, kEventLimit)) << main_report();
    // The page itself comes back in the new language.
    Value state = wait_for("Lumovane ist auf dem neuesten Stand!", {"close:OK"});
    EXPECT_EQ(text(state, "heading"), "Lumovane ist auf dem neuesten Stand!");
    EXPECT_NE(read_file(shell_.settings_file()).find("\"locale\": \"de\""), std::string::npos);
}

TEST_F(UpdateWindowTest, AFailedCheckIsRetriedAndTheRetryCancelled) {
    serve({500, "oops"});
    ASSERT_GT(shell_.start(), 0);
    Value state = wait_for("Unable to check for updates.", {"close:Close", "retry:Retry"});
    ASSERT_EQ(button_list(state), (std::vector<std::string>{"close:Close", "retry:Retry"}))
        << shell_.out() << shell_.err();
    EXPECT_EQ(text(state, "status"), "Unable to check for updates.");
    EXPECT_EQ(text(state, "diagnostic"), "the update feed answered HTTP status 500");
    EXPECT_EQ(text(state, "focus"), "retry");
    EXPECT_TRUE(state.get("notes").is_null());
    screenshot("check-failed");

    // The retry is the window's own check: it can be cancelled.
    serve({200, feed("1.9.0", "x"), 0});
    ASSERT_TRUE(press_in(kEnglishTitle, "Return"));
    state = wait_for("Checking for updates…", {"cancel:Cancel"});
    ASSERT_EQ(button_list(state), std::vector<std::string>{"cancel:Cancel"}) << shell_.out();
    EXPECT_EQ(text(state, "status"), "Checking for updates…");
    EXPECT_EQ(text(state, "progress"), "activity");
    screenshot("checking");

    // Escape presses Cancel: the stored failure is shown again, nothing is
    // logged for the cancel.
    ASSERT_TRUE(press_in(kEnglishTitle, "Escape"));
    state = wait_for("Unable to check for updates.", {"close:Close", "retry:Retry"});
    EXPECT_EQ(text(state, "diagnostic"), "the update feed answered HTTP status 500");
    EXPECT_TRUE(viewable(kEnglishTitle));
    EXPECT_EQ(shell_.log().find("desktop update window check failed"), std::string::npos);
}

}  // namespace
}  // namespace lumovane::testing
