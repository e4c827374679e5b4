// End-to-end tests of the tray icon and panel: the real shell binary under
// its own X display and session bus, a stand-in StatusNotifierWatcher with a
// host, and the fixture runtime.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

#include "tests/shell_e2e/shell_process.h"
#include "tests/tray_e2e/watcher_process.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;
constexpr const char* kPanelTitle = "Lumovane Tray";

std::string tool(const std::string& command, const std::string& title) {
    return run_command({LUMOVANE_X11_TOOL, command, title}).value_or("error");
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return done();
}

bool viewable(const std::string& title) { return tool("viewable", title) == "1"; }

int lines_in(const std::filesystem::path& path) {
    const std::string text = read_file(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

bool call_item(const std::string& item, const std::string& method, int x, int y) {
    return run_command({"gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.kde.StatusNotifierItem." + method, std::to_string(x), std::to_string(y)})
        .has_value();
}

bool press(const std::string& keys) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "80"};
    std::istringstream words(keys);
    for (std::string key; words >> key;) argv.push_back(key);
    return run_command(argv).has_value();
}

// Keys for the panel's page. Without a window manager the focus the shell
// asks for can come late under a full parallel run, and keys sent before it
// go elsewhere, so they wait for it (a while, unasserted: the actions'
// outcomes are what the tests check).
bool press_in_panel(const std::string& keys) {
    wait_until([] { return tool("focused", kPanelTitle) == "1"; }, 5s);
    return press(keys);
}

// The pids of the shell's web engine content processes, in order.
std::vector<pid_t> web_processes_of(pid_t shell) {
    std::vector<pid_t> pids;
    for (const auto& process : web_content_processes(shell)) pids.push_back(process.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

struct TrayShell {
    explicit TrayShell(const std::string& name) : shell(name) {
        write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
        shell.set_env("LUMOVANE_FIXTURE_TRAY_LOG", (shell.root() / "tray-requests.txt").string());
    }
    // Starts the shell to its runtime page; the bus name of its tray item,
    // empty (after a failure) when either did not come.
    std::string start_with_item(WatcherProcess& watcher, const std::vector<std::string>& args = {}) {
        if (shell.start(args) <= 0) {
            ADD_FAILURE() << "the shell did not start";
            return "";
        }
        if (!shell.wait_for_phase("runtime_page_finished", kStartLimit)) {
            ADD_FAILURE() << "no runtime page: " << shell.err();
            return "";
        }
        std::string item = watcher.item(10s);
        if (item.empty()) ADD_FAILURE() << "no tray item: " << shell.err();
        return item;
    }
    int tray_requests() const { return lines_in(shell.root() / "tray-requests.txt"); }
    // The panel's page has loaded and runs its script once its own first
    // refresh reached the runtime: the click fetches once, the page once.
    bool panel_page_ready(int requests_before_click) const {
        return wait_until([&] { return tray_requests() >= requests_before_click + 2; }, 20s);
    }
    ShellProcess shell;
};

TEST(TrayEndToEnd, ActivateOpensThePanelUnderTheClickAndRefreshesOnlyWhileShown) {
    TrayShell tray("tray-activate");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    EXPECT_NE(tray.shell.log().find("tray icon shown as a StatusNotifierItem"), std::string::npos);

    // A middle click does nothing.
    ASSERT_TRUE(call_item(item, "SecondaryActivate", 900, 40));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(viewable(kPanelTitle));

    const std::vector<pid_t> web_processes = web_processes_of(tray.shell.pid());
    EXPECT_EQ(web_processes.size(), 1u);
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    // 340 wide, centred on the click, 8 pixels below it (scale 1, 1920 × 1080).
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(tool("geometry", kPanelTitle)) >> x >> y >> width >> height;
    EXPECT_EQ(x, 900 - 170);
    EXPECT_EQ(y, 48);
    EXPECT_EQ(width, 340);
    EXPECT_GE(height, 140);
    EXPECT_LE(height, 720);

    // While shown the page asks every 2 seconds (the click and the page
    // load fetched once each before).
    EXPECT_TRUE(wait_until([&] { return tray.tray_requests() >= 2; }, 5s));
    const int opened = tray.tray_requests();
    std::this_thread::sleep_for(5s);
    const int while_shown = tray.tray_requests();

    // A second click hides it; then nothing asks any more.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, 10s));
    const int hidden_at = tray.tray_requests();
    std::this_thread::sleep_for(4500ms);
    EXPECT_LE(tray.tray_requests() - hidden_at, 1) << "refreshes went on while hidden";
    EXPECT_GE(while_shown - opened, 2) << "the shown panel did not refresh every 2 seconds";
    // The panel's page ran in the main window's web process, which lived on.
    EXPECT_EQ(web_processes_of(tray.shell.pid()), web_processes);

    // Reopened, it hides when the focus moves to another window.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    ASSERT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, 5s)) << "the panel has no focus";
    ASSERT_EQ(tool("focus", "Lumovane"), "");
    EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, 5s)) << "the panel stays after a blur";
}

// Some hosts activate the item at (0, 0): the panel then goes under the
// pointer, kept inside the work area like any other place.
TEST(TrayEndToEnd, AnActivationWithoutAPointPlacesThePanelAtThePointer) {
    TrayShell tray("tray-pointer");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    struct {
        int pointer_x, pointer_y;
        int x;  // expected left edge
        int bottom_gap;  // expected 1080 - bottom edge; 0: the top edge is pointer_y + 8
    } cases[] = {
        {600, 300, 600 - 170, 0},
        // Near the bottom right corner: 10 pixels inside both edges.
        {1915, 1075, 1920 - 340 - 10, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pointer_x) + "," + std::to_string(c.pointer_y));
        ASSERT_TRUE(run_command({"xdotool", "mousemove", std::to_string(c.pointer_x), std::to_string(c.pointer_y)}));
        ASSERT_TRUE(call_item(item, "Activate", 0, 0));
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
        // The page fits the panel to its content once it has loaded; the
        // place must hold for the fitted size too.
        std::string geometry;
        const bool placed = wait_until([&] {
            int x = 0, y = 0, width = 0, height = 0;
            geometry = tool("geometry", kPanelTitle);
            std::istringstream(geometry) >> x >> y >> width >> height;
            const bool top_ok = c.bottom_gap == 0 ? y == c.pointer_y + 8 : 1080 - (y + height) == c.bottom_gap;
            return x == c.x && width == 340 && top_ok;
        }, 5s);
        EXPECT_TRUE(placed) << "x y width height: " << geometry;
        ASSERT_TRUE(call_item(item, "Activate", 0, 0));
        ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, 10s));
    }
}

TEST(TrayEndToEnd, StartAtLoginStaysHiddenUntilTheShowLinkOpensTheRuntimePage) {
    TrayShell tray("tray-show");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher, {"--lumovane-autostart"});
    ASSERT_FALSE(item.empty());
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(viewable("Lumovane")) << "a start at login with the tray icon stays hidden";

    // A right click opens the panel as well; the keyboard reaches Show.
    const int before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "ContextMenu", 400, 30));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    ASSERT_TRUE(press_in_panel("Home Return"));
    EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, 10s)) << tray.shell.err();
    EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, 5s)) << "the panel hides before an action";
}

TEST(TrayEndToEnd, EscapeHidesThePanelAndQuitStopsTheRuntime) {
    TrayShell tray("tray-quit");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());

    int before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "Activate", 1900, 20));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    // At the right edge the panel stays 10 pixels inside the screen.
    int x = 0;
    std::istringstream(tool("geometry", kPanelTitle)) >> x;
    EXPECT_EQ(x, 1920 - 340 - 10);
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    // A key that still missed the panel is sent again, as for Quit below.
    bool hidden = false;
    for (int attempt = 0; attempt < 3 && !hidden; ++attempt) {
        ASSERT_TRUE(press_in_panel("Escape"));
        hidden = wait_until([] { return !viewable(kPanelTitle); }, attempt < 2 ? 5s : 10s);
    }
    ASSERT_TRUE(hidden) << "Escape hides the panel";

    // Reopened (the page loads afresh): Show, then Quit.
    before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    // Under a full parallel test run the keys now and then miss the panel
    // (no window manager hands it the focus); another try reopens it if an
    // action hid it. Quit itself must work every time it is reached.
    std::optional<int> code;
    for (int attempt = 0; attempt < 3 && !code; ++attempt) {
        if (attempt > 0 && !viewable(kPanelTitle)) {
            before = tray.tray_requests();
            ASSERT_TRUE(call_item(item, "Activate", 900, 40));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s));
            ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
        }
        ASSERT_TRUE(press_in_panel("Home Down Return"));
        code = tray.shell.wait_exit(attempt < 2 ? 8s : 20s);
    }
    ASSERT_TRUE(code.has_value()) << "Quit did not end the shell: " << tray.shell.err();
    EXPECT_EQ(*code, 0);
    EXPECT_NE(read_file(tray.shell.root() / "fixture-report.txt").find("end=eof"), std::string::npos);
    EXPECT_NE(tray.shell.log().find("desktop runtime stopped after "), std::string::npos);
}

// The panel's height as the X server has it; 0 while it is not shown.
int panel_height() {
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(tool("geometry", kPanelTitle)) >> x >> y >> width >> height;
    return height;
}

TEST(TrayEndToEnd, ThePanelIsShownAtItsFittedHeightWhichFollowsItsLayout) {
    TrayShell tray("tray-height");
    tray.shell.set_env("LUMOVANE_FIXTURE_TRAY_STATUS", LUMOVANE_TESTDATA_DIR "/tray/status_panel_height.json");
    // A slow status answer delays the page, and with it the fit, well past
    // the click.
    tray.shell.set_env("LUMOVANE_FIXTURE_MODE", "tray-stall=400");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        const int before = tray.tray_requests();
        ASSERT_TRUE(call_item(item, "Activate", 900, 40));
        // Read as soon as the panel is mapped: a panel shown before its page
        // fitted it grows afterwards in front of the user.
        int first = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((first = panel_height()) == 0 && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_GT(first, 0) << tray.shell.err();
        // The page fits the panel when its script starts, before its first
        // refresh (the click and the page each fetched once before).
        ASSERT_TRUE(wait_until([&] { return tray.tray_requests() >= before + 3; }, 20s)) << tray.shell.err();
        const int fitted = panel_height();
        EXPECT_EQ(first, fitted) << "the panel changed its height after it was shown";
        // The click's estimate for this snapshot is 345 (warning 34, a card
        // with an overflow row 64 and two rows, a proxy card 34 and one
        // row); the page adds the band "unknown: 1" (26), which the
        // estimate leaves out. A header taller than its 28 pixels, or a
        // warning that does not take its own line, shows here.
        EXPECT_GE(fitted, 345);
        EXPECT_LE(fitted, 345 + 26 + 22);
        ASSERT_TRUE(call_item(item, "Activate", 900, 40));
        ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, 10s));
    }
}

// The main window's first show comes after its loading page, which can be
// after the user opened the panel; it must not take the panel's focus.
TEST(TrayEndToEnd, APanelOpenedBeforeTheFirstShowStaysOpenWhenTheMainWindowAppears) {
    TrayShell tray("tray-first-show");
    tray.shell.set_env("LUMOVANE_TEST_FIRST_SHOW_DELAY_MS", "6000");
    tray.shell.set_env("LUMOVANE_FIXTURE_MODE", "delay=4000");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    const std::string item = watcher.item(kStartLimit);
    ASSERT_FALSE(item.empty()) << tray.shell.err();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
    ASSERT_FALSE(viewable("Lumovane")) << "the main window came before the panel";
    ASSERT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, 5s)) << "the panel has no focus";

    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, 20s)) << tray.shell.err();
    // A hide on the focus loss follows within a few main-loop turns.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(viewable(kPanelTitle)) << "the main window's first show closed the panel";
    EXPECT_EQ(tool("focused", kPanelTitle), "1");
}

std::string item_property(const std::string& item, const std::string& name) {
    return run_command({"gdbus", "call", "--session", "--dest", item, "--object-path", "/StatusNotifierItem",
                        "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name})
        .value_or("error");
}

TEST(TrayEndToEnd, TheItemDescribesItselfAndRegistersAgainWithARestartedWatcher) {
    TrayShell tray("tray-watcher-restart");
    std::optional<WatcherProcess> watcher;
    watcher.emplace(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    ASSERT_TRUE(tray.shell.wait_for_phase("runtime_page_finished", kStartLimit)) << tray.shell.err();
    const std::string item = watcher->item(10s);
    ASSERT_FALSE(item.empty());
    struct {
        const char* property;
        const char* expected;
    } cases[] = {
        {"Id", "(<'lumovane.tray'>,)"},
        {"Title", "(<'Lumovane'>,)"},
        {"Status", "(<'Active'>,)"},
        {"ItemIsMenu", "(<false>,)"},
    };
    for (const auto& c : cases) EXPECT_EQ(item_property(item, c.property), c.expected) << c.property;
    EXPECT_NE(item_property(item, "ToolTip").find("'Lumovane'"), std::string::npos);
    EXPECT_NE(item_property(item, "IconPixmap").find("(256, 256, "), std::string::npos);

    watcher.reset();
    watcher.emplace(tray.shell.root() / "items-again.txt", WatcherHost::Present);
    EXPECT_EQ(watcher->item(10s), item);
    // The shell lives on and still answers clicks through the new watcher.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, 10s)) << tray.shell.err();
}

TEST(TrayEndToEnd, WithoutAHostTheXEmbedIconIsBuiltAndTheStartSucceeds) {
    struct {
        const char* name;
        bool watcher;
    } cases[] = {{"no watcher", false}, {"watcher without host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayShell tray(std::string("tray-xembed-") + (c.watcher ? "nohost" : "none"));
        std::optional<WatcherProcess> watcher;
        if (c.watcher) {
            watcher.emplace(tray.shell.root() / "items.txt", WatcherHost::Absent);
            ASSERT_TRUE(watcher->ready());
        }
        ASSERT_GT(tray.shell.start(), 0);
        ASSERT_TRUE(tray.shell.wait_for_phase("runtime_page_finished", kStartLimit)) << tray.shell.err();
        EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, 10s));
        EXPECT_NE(tray.shell.log().find("tray icon shown as an XEmbed status icon"), std::string::npos)
            << tray.shell.log();
        EXPECT_EQ(lines_in(tray.shell.root() / "items.txt"), 0);
        // With the icon present, closing the main window only hides it.
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
        EXPECT_TRUE(wait_until([] { return !viewable("Lumovane"); }, 10s));
        EXPECT_FALSE(tray.shell.wait_exit(300ms).has_value());
        ::kill(tray.shell.pid(), SIGTERM);
        EXPECT_EQ(tray.shell.wait_exit(20s), std::optional<int>(0));
    }
}

}  // namespace
}  // namespace lumovane::testing
