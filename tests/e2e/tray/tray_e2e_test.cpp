// End-to-end tests of the tray icon and panel: the real shell binary under
// its own X display and session bus, a stand-in StatusNotifierWatcher with a
// host, and the fixture runtime.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <thread>

#include "platform/core/glib_ptr.h"
#include "tests/e2e/shell/remote_server.h"
#include "tests/e2e/tray/tray_shell.h"
#include "tests/support/main_loop.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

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
    wait_until([] { return tool("focused", kPanelTitle) == "1"; }, kEventLimit);
    return press(keys);
}

// The pids of the shell's web engine content processes, in order.
std::vector<pid_t> web_processes_of(pid_t shell) {
    std::vector<pid_t> pids;
    for (const auto& process : web_content_processes(shell)) pids.push_back(process.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
}

TEST(TrayEndToEnd, ActivateOpensThePanelUnderTheClickAndRefreshesOnlyWhileShown) {
    TrayShell tray("tray-activate");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    EXPECT_TRUE(tray.logged(kShownAsItem));

    // A middle click does nothing.
    ASSERT_TRUE(call_item(item, "SecondaryActivate", 900, 40));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(viewable(kPanelTitle));

    const std::vector<pid_t> web_processes = web_processes_of(tray.shell.pid());
    EXPECT_EQ(web_processes.size(), 1u);
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    // 340 wide, centred on the click, 8 pixels below it (scale 1, 1920 × 1080).
    int x = 0, y = 0, width = 0, height = 0;
    std::istringstream(tool("geometry", kPanelTitle)) >> x >> y >> width >> height;
    EXPECT_EQ(x, 900 - 170);
    EXPECT_EQ(y, 48);
    EXPECT_EQ(width, 340);
    EXPECT_GE(height, 140);
    EXPECT_LE(height, 720);

    // While shown the page asks every 2 seconds (the click fetched once
    // before, and its page's first refresh once).
    EXPECT_TRUE(wait_until([&] { return tray.tray_requests() >= 2; }, kEventLimit));
    const int opened = tray.tray_requests();
    // How often it asks is the page's own timer; here it must go on asking.
    EXPECT_TRUE(wait_until([&] { return tray.tray_requests() >= opened + 2; }, kEventLimit))
        << "the shown panel did not refresh";

    // A second click hides it; then nothing asks any more.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));
    const int hidden_at = tray.tray_requests();
    std::this_thread::sleep_for(4500ms);
    EXPECT_LE(tray.tray_requests() - hidden_at, 1) << "refreshes went on while hidden";
    // The panel's page ran in the main window's web process, which lived on.
    EXPECT_EQ(web_processes_of(tray.shell.pid()), web_processes);

    // Reopened, it hides when the focus moves to another window.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    ASSERT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, kEventLimit))
        << "the panel has no focus";
    ASSERT_EQ(tool("focus", "Lumovane"), "");
    EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit)) << "the panel stays after a blur";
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
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        // The page fits the panel to its content once it has loaded; the
        // place must hold for the fitted size too.
        std::string geometry;
        const bool placed = wait_until(
            [&] {
                int x = 0, y = 0, width = 0, height = 0;
                geometry = tool("geometry", kPanelTitle);
                std::istringstream(geometry) >> x >> y >> width >> height;
                const bool top_ok = c.bottom_gap == 0 ? y == c.pointer_y + 8 : 1080 - (y + height) == c.bottom_gap;
                return x == c.x && width == 340 && top_ok;
            },
            kEventLimit);
        EXPECT_TRUE(placed) << "x y width height: " << geometry;
        ASSERT_TRUE(call_item(item, "Activate", 0, 0));
        ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));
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
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    ASSERT_TRUE(press_in_panel("Home Return"));
    EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit)) << tray.shell.err();
    EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit)) << "the panel hides before an action";
}

TEST(TrayEndToEnd, EscapeHidesThePanelAndQuitStopsTheRuntime) {
    TrayShell tray("tray-quit");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());

    int before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "Activate", 1900, 20));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    // At the right edge the panel stays 10 pixels inside the screen.
    int x = 0;
    std::istringstream(tool("geometry", kPanelTitle)) >> x;
    EXPECT_EQ(x, 1920 - 340 - 10);
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    // A key that still missed the panel is sent again, as for Quit below.
    bool hidden = false;
    for (int attempt = 0; attempt < 3 && !hidden; ++attempt) {
        ASSERT_TRUE(press_in_panel("Escape"));
        hidden = wait_until([] { return !viewable(kPanelTitle); }, attempt < 2 ? 5s : kEventLimit);
    }
    ASSERT_TRUE(hidden) << "Escape hides the panel";

    // Reopened (the page loads afresh): Show, then Quit.
    before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
    // Under a full parallel test run the keys now and then miss the panel
    // (no window manager hands it the focus); another try reopens it if an
    // action hid it. Quit itself must work every time it is reached.
    std::optional<int> code;
    for (int attempt = 0; attempt < 3 && !code; ++attempt) {
        if (attempt > 0 && !viewable(kPanelTitle)) {
            before = tray.tray_requests();
            ASSERT_TRUE(call_item(item, "Activate", 900, 40));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit));
            ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
        }
        ASSERT_TRUE(press_in_panel("Home Down Return"));
        // A Quit that was reached begins the exit, however long that takes.
        if (wait_until([&] { return tray.logged("desktop exit surfaces hidden after "); },
                       attempt < 2 ? 8s : kEventLimit))
            code = tray.shell.wait_exit(kStartLimit);
    }
    ASSERT_TRUE(code.has_value()) << "Quit did not end the shell: " << tray.shell.err();
    EXPECT_EQ(*code, 0);
    EXPECT_NE(read_file(tray.shell.root() / "fixture-report.txt").find("end=eof"), std::string::npos);
    EXPECT_NE(tray.shell.log().find("desktop runtime stopped after "), std::string::npos);
}

// A page that shows dialog after dialog holds neither the tray panel nor
// its Quit: the exit answers the page and ends the shell.
TEST(TrayEndToEnd, QuitWorksWhileThePageShowsDialogAfterDialog) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    TrayShell tray("tray-quit-dialogs");
    const auto scripts = tray.shell.use_main_scripts();
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    write_file(scripts / "1.js", "setTimeout(() => { for (;;) alert('Once more'); }, 0), 'looping'");
    ASSERT_TRUE(wait_until(
        [&] { return tray.shell.err().find("test script 1 answered: \"looping\"") != std::string::npos; }, kStartLimit))
        << tray.shell.err();
    ASSERT_TRUE(wait_until([] { return !tool("dialogs", "Lumovane").empty(); }, kEventLimit)) << tray.shell.err();

    std::optional<int> code;
    for (int attempt = 0; attempt < 3 && !code; ++attempt) {
        if (!viewable(kPanelTitle)) {
            const int before = tray.tray_requests();
            ASSERT_TRUE(call_item(item, "Activate", 900, 40));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
            ASSERT_TRUE(tray.panel_page_ready(before)) << "the panel's page does not run\n" << tray.shell.err();
        }
        ASSERT_TRUE(press_in_panel("Home Down Return"));
        if (wait_until([&] { return tray.logged("desktop exit surfaces hidden after "); },
                       attempt < 2 ? 8s : kEventLimit))
            code = tray.shell.wait_exit(kStartLimit);
    }
    ASSERT_TRUE(code.has_value()) << "Quit did not end the shell: " << tray.shell.err();
    EXPECT_EQ(*code, 0);
}

// A page's dialog goes and comes with its window: the main window's close
// hides both (the tray icon keeps the shell), the panel's Show brings both
// back, and the page then gets its answer.
TEST(TrayEndToEnd, APageDialogHidesAndShowsWithTheMainWindow) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "driving the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON (scripts/test)";
#endif
    TrayShell tray("tray-dialog-hidden");
    const auto scripts = tray.shell.use_main_scripts();
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
    write_file(scripts / "1.js", "setTimeout(() => { document.title = String(confirm('Disconnect?')); }, 0), 'asked'");
    auto has_dialog = [] { return !tool("dialogs", "Lumovane").empty(); };
    ASSERT_TRUE(wait_until(has_dialog, kStartLimit)) << tray.shell.err();

    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close-owner", "Lumovane"}).has_value());
    EXPECT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit)) << "the close did nothing";
    EXPECT_TRUE(wait_until([&] { return !has_dialog(); }, kEventLimit)) << "the dialog stayed without its window";

    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        const int before = tray.tray_requests();
        ASSERT_TRUE(call_item(item, "Activate", 900, 40));
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        ASSERT_TRUE(tray.panel_page_ready(before)) << tray.shell.err();
        ASSERT_TRUE(press_in_panel("Home Return"));
        shown = wait_until([] { return viewable("Lumovane"); }, attempt < 2 ? 8s : kEventLimit);
    }
    ASSERT_TRUE(shown) << tray.shell.err();
    ASSERT_TRUE(wait_until(has_dialog, kEventLimit)) << "the dialog did not come back";
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "focus-dialog", "Lumovane"}).has_value());
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run_command({"xdotool", "key", "Return"}).has_value());
    write_file(scripts / "2.js", "document.title");
    EXPECT_TRUE(wait_until(
        [&] { return tray.shell.err().find("test script 2 answered: \"true\"") != std::string::npos; }, kEventLimit))
        << tray.shell.err();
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
        const auto deadline = std::chrono::steady_clock::now() + kEventLimit;
        while ((first = panel_height()) == 0 && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_GT(first, 0) << tray.shell.err();
        // The page fits the panel when its script starts, before its first
        // refresh (the click and the page each fetched once before).
        ASSERT_TRUE(wait_until([&] { return tray.tray_requests() >= before + 3; }, kEventLimit)) << tray.shell.err();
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
        ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));
    }
}

// The main window's first show comes after its loading page, which can be
// after the user opened the panel; it must not take the panel's focus.
TEST(TrayEndToEnd, APanelOpenedBeforeTheFirstShowStaysOpenWhenTheMainWindowAppears) {
    TrayShell tray("tray-first-show");
    // Room for a loaded machine to show the panel before the first show.
    tray.shell.set_env("LUMOVANE_TEST_FIRST_SHOW_DELAY_MS", "15000");
    tray.shell.set_env("LUMOVANE_FIXTURE_MODE", "delay=4000");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    const std::string item = watcher.item(kStartLimit);
    ASSERT_FALSE(item.empty()) << tray.shell.err();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    ASSERT_FALSE(viewable("Lumovane")) << "the main window came before the panel";
    ASSERT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, kEventLimit))
        << "the panel has no focus";

    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kStartLimit)) << tray.shell.err();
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

// The item's Menu as read by a caller that owns org.gnome.Shell, on a
// connection of its own that goes, and the name with it, on return; empty
// when that caller never reads "/MenuBar" within `limit`.
std::string menu_as_gnome_shell(const std::string& item, std::chrono::milliseconds limit) {
    platform::GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) return "";
    auto bus = platform::GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    if (!bus) return "";
    platform::GVariantPtr owned(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.gnome.Shell", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr));
    if (!owned) return "";
    std::string menu;
    // The shell learns the name's owner from the bus, a moment later.
    wait_until([&] {
        platform::GVariantPtr reply(g_dbus_connection_call_sync(
            bus.get(), item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        if (!reply) return false;
        GVariant* boxed = nullptr;
        g_variant_get(reply.get(), "(v)", &boxed);
        platform::GVariantPtr value(boxed);
        menu = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(value.get(), nullptr)
                                                                             : "";
        return menu == "/MenuBar";
    }, limit);
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return menu;
}

TEST(TrayEndToEnd, TheItemDescribesItselfAndRegistersAgainWithARestartedWatcher) {
    TrayShell tray("tray-watcher-restart");
    std::optional<WatcherProcess> watcher;
    watcher.emplace(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    ASSERT_TRUE(tray.shell.wait_for_phase("runtime_page_finished", kStartLimit)) << tray.shell.err();
    const std::string item = watcher->item(kEventLimit);
    ASSERT_FALSE(item.empty());
    struct {
        const char* property;
        const char* expected;
    } cases[] = {
        {"Id", "(<'lumovane.tray'>,)"},
        {"Title", "(<'Lumovane'>,)"},
        {"Status", "(<'Active'>,)"},
        {"ItemIsMenu", "(<false>,)"},
        {"Menu", "(<objectpath '/NO_DBUSMENU'>,)"},
    };
    for (const auto& c : cases) EXPECT_EQ(item_property(item, c.property), c.expected) << c.property;
    // GNOME Shell, which takes an item for ready only once it names a menu,
    // is given an empty one; every other host is given none, so that its
    // right click asks the item's ContextMenu.
    EXPECT_EQ(menu_as_gnome_shell(item, kEventLimit), "/MenuBar");
    EXPECT_EQ(item_property(item, "Menu"), "(<objectpath '/NO_DBUSMENU'>,)") << "asked after GNOME Shell went";
    EXPECT_EQ(run_command({"gdbus", "call", "--session", "--dest", item, "--object-path", "/MenuBar", "--method",
                           "com.canonical.dbusmenu.GetLayout", "0", "10", "[]"})
                  .value_or("error"),
              "(uint32 1, (0, {'children-display': <'submenu'>}, @av []))");
    EXPECT_NE(item_property(item, "ToolTip").find("'Lumovane'"), std::string::npos);
    // Every size panels use, and the symbolic form in an icon theme beside
    // the executable for hosts that recolour it.
    const std::string pixmaps = item_property(item, "IconPixmap");
    for (const char* size : {"(16, 16, ", "(22, 22, ", "(24, 24, ", "(32, 32, ", "(256, 256, "})
        EXPECT_NE(pixmaps.find(size), std::string::npos) << size;
    EXPECT_EQ(item_property(item, "IconName"), "(<'lumovane-tray-symbolic'>,)");
    EXPECT_EQ(item_property(item, "IconThemePath"), "(<'" LUMOVANE_BINARY_DIR "/icons'>,)");
    EXPECT_TRUE(std::filesystem::is_regular_file(LUMOVANE_BINARY_DIR
                                                 "/icons/hicolor/scalable/status/lumovane-tray-symbolic.svg"));

    watcher.reset();
    watcher.emplace(tray.shell.root() / "items-again.txt", WatcherHost::Present);
    EXPECT_EQ(watcher->item(kEventLimit), item);
    // The shell lives on and still answers clicks through the new watcher.
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
}

// With no tray at all (no watcher, or one without a host, and no XEmbed tray
// manager) the icon exists but nothing shows it: the start succeeds, the log
// does not claim the icon is shown, and closing the main window ends the
// program instead of hiding it out of reach.
TEST(TrayEndToEnd, WithoutATrayTheIconIsNotShownAndClosingTheWindowExits) {
    struct {
        const char* name;
        bool watcher;
    } cases[] = {{"no watcher", false}, {"watcher without host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayShell tray(std::string("tray-none-") + (c.watcher ? "nohost" : "nowatcher"));
        std::optional<WatcherProcess> watcher;
        if (c.watcher) {
            watcher.emplace(tray.shell.root() / "items.txt", WatcherHost::Absent);
            ASSERT_TRUE(watcher->ready());
        }
        ASSERT_TRUE(tray.start());
        EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(lines_in(tray.shell.root() / "items.txt"), 0);
        EXPECT_EQ(tray.shell.log().find("tray icon shown"), std::string::npos) << tray.shell.log();
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
        EXPECT_EQ(tray.shell.wait_exit(kEventLimit), std::optional<int>(0)) << tray.shell.err();
        EXPECT_NE(tray.shell.log().find("desktop runtime stopped after "), std::string::npos);
    }
}

// A start at login hides the window behind the tray icon; when no tray
// shows the icon, nothing could bring the window back, so it is shown.
TEST(TrayEndToEnd, AStartAtLoginWithoutATrayShowsTheWindow) {
    TrayShell tray("tray-login-none");
    ASSERT_TRUE(tray.start({"--lumovane-autostart"}));
    EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit)) << tray.shell.err();
}

// At login the panel often starts after the shell, or is too busy to answer
// in time: a watcher that comes later, gains its host later, or answers the
// first registration too late gets the item, and the icon then counts as
// shown (closing the main window only hides it). A watcher that kept the
// late-answered item is not asked again, which would make it drop the item.
TEST(TrayEndToEnd, AWatcherOrHostThatComesLaterGetsTheItem) {
    enum class Late { Watcher, Host, FirstAnswer, FirstAnswerKept };
    struct {
        const char* name;
        Late late;
    } cases[] = {{"watcher", Late::Watcher},
                 {"host", Late::Host},
                 {"first-answer", Late::FirstAnswer},
                 {"first-answer-kept", Late::FirstAnswerKept}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayShell tray(std::string("tray-later-") + c.name);
        const auto items = tray.shell.root() / "items.txt";
        std::optional<WatcherProcess> watcher;
        if (c.late == Late::Host) watcher.emplace(items, WatcherHost::Later, 4s);
        // Past the shell's bound on a watcher's answer.
        if (c.late == Late::FirstAnswer) watcher.emplace(items, WatcherHost::LateFirstAnswer, 3s);
        if (c.late == Late::FirstAnswerKept) watcher.emplace(items, WatcherHost::LateFirstAnswerKept, 3s);
        ASSERT_TRUE(tray.start());
        if (c.late == Late::Watcher) {
            std::this_thread::sleep_for(4s);
            watcher.emplace(items, WatcherHost::Present);
        }
        ASSERT_TRUE(watcher->ready());
        const std::string item = watcher->item(kEventLimit);
        EXPECT_FALSE(item.empty()) << tray.shell.err();
        EXPECT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
        if (c.late == Late::FirstAnswerKept) {
            // Past the late answer and the shell's pause before it asks again.
            std::this_thread::sleep_for(3s);
            EXPECT_EQ(watcher->lines(), item + "\n") << "registered once, and kept";
        }
        // On a loaded machine the item can be shown before the window is.
        ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kStartLimit)) << tray.shell.err();
        ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
        EXPECT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));
        EXPECT_FALSE(tray.shell.wait_exit(500ms).has_value()) << "the shell lives on behind its icon";
        // And the item answers clicks.
        ASSERT_TRUE(call_item(item, "Activate", 900, 40));
        EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    }
}

int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// On Plasma the watcher (kded's) stays when plasmashell goes and still says
// it has a host. The host's name going is what tells that no tray shows the
// icon any more: the hidden main window comes back (no shortcut could bring
// it), and once a host comes again the icon is shown again and answers.
TEST(TrayEndToEnd, AHostGoingWhileItsWatcherStaysShowsTheHiddenWindowAndTheNextHostShowsTheIcon) {
    TrayShell tray("tray-host-leaves");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_TRUE(watcher.ready());
    std::optional<HostProcess> host(std::in_place, tray.shell.root());
    ASSERT_TRUE(host->ready());
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kStartLimit)) << tray.shell.err();
    ASSERT_TRUE(run_command({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    ASSERT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));

    host->stop();
    EXPECT_TRUE(wait_until([&] { return tray.logged("tray icon no longer shown by the desktop"); }, kEventLimit))
        << tray.shell.log();
    EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit)) << tray.shell.err();

    host.emplace(tray.shell.root());
    ASSERT_TRUE(host->ready());
    EXPECT_TRUE(wait_until([&] { return count_of(tray.shell.log(), kShownAsItem) == 2; }, kEventLimit))
        << tray.shell.log();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    EXPECT_FALSE(tray.shell.wait_exit(500ms).has_value()) << "the shell lives on";
}

// The main loop's answer time, as a tray host sees it: the milliseconds of
// reading the item's Id property, made every 50 ms for `span`; the longest.
double longest_property_read_ms(GDBusConnection* bus, const std::string& item, std::chrono::milliseconds span) {
    double longest = 0;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        platform::GErrorPtr error;
        platform::GVariantPtr reply(g_dbus_connection_call_sync(
            bus, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000,
            nullptr, platform::GErrorOut(error)));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, reply ? ms : 20000.0);
        std::this_thread::sleep_for(50ms);
    }
    return longest;
}

// Sends an activation without waiting for its answer, so the main loop can
// be watched from the moment it arrives.
void activate_without_waiting(GDBusConnection* bus, const std::string& item, int x, int y) {
    wait_past_double_click();
    activation_sent();
    g_dbus_connection_call(bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, nullptr,
                           nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

platform::GRef<GDBusConnection> session_bus() {
    return platform::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

bool has_phase(const ShellProcess& shell, const std::string& phase) {
    const auto phases = shell.phases();
    return std::find(phases.begin(), phases.end(), phase) != phases.end();
}

// A string property of the item, as a host reads it; empty without one.
std::string item_string(GDBusConnection* bus, const std::string& item, const char* property) {
    platform::GVariantPtr reply(g_dbus_connection_call_sync(
        bus, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr));
    if (!reply) return "";
    GVariant* boxed = nullptr;
    g_variant_get(reply.get(), "(v)", &boxed);
    platform::GVariantPtr value(boxed);
    return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(value.get(), nullptr) : "";
}

// Each desktop's notice that its look changed, sent as that desktop sends
// it (from a connection that owns the desktop's sender name): each has the
// item tell its hosts to draw the icon again (NewIcon) with a theme path that
// differs from the one they read and names the same folder, for a host that
// reloads a cached icon only then. Other settings sent the same way change
// nothing: each notice is followed by Plasma's palette notice, and the
// NewIcon count says whether the first made one of its own.
TEST(TrayEndToEnd, EachDesktopsNoticeOfALookChangeHasTheHostsDrawTheIconAgain) {
    struct Notice {
        const char* name;
        const char* sender;  // null: the test's own connection
        const char* path;
        const char* interface;
        const char* member;
        const char* args;  // GVariant text
        bool redraw;
    };
    const Notice palette = {"Plasma's palette",   nullptr, "/KGlobalSettings", "org.kde.KGlobalSettings",
                            "notifyChange",       "(0, 0)", true};
    const Notice cases[] = {
        {"the portal's colour scheme", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Settings", "SettingChanged",
         "('org.freedesktop.appearance', 'color-scheme', <uint32 1>)", true},
        {"another portal setting", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Settings", "SettingChanged",
         "('org.gnome.desktop.interface', 'clock-format', <'24h'>)", false},
        {"xfce's panel dark mode", "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "PropertyChanged",
         "('xfce4-panel', '/panels/dark-mode', <false>)", true},
        {"another xfce panel setting", "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf", "PropertyChanged",
         "('xfce4-panel', '/panels/panel-1/size', <uint32 30>)", false},
        {"xfce's panel handing a setting to its status tray", "org.xfce.Panel", "/org/xfce/Panel/Wrapper/2",
         "org.xfce.Panel.Wrapper", "Set", "([(uint32 2, <true>)],)", true},
        palette,
        {"Plasma's fonts", nullptr, "/KGlobalSettings", "org.kde.KGlobalSettings", "notifyChange", "(1, 0)", false},
    };
    TrayShell tray("tray-look-notices");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_TRUE(watcher.ready());
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    const auto bus = session_bus();
    ASSERT_TRUE(bus);
    for (const char* name : {"org.freedesktop.portal.Desktop", "org.xfce.Xfconf", "org.xfce.Panel"}) {
        platform::GVariantPtr owned(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
        ASSERT_TRUE(owned) << name;
    }
    int new_icons = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), item.c_str(), "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &new_icons, nullptr);
    const auto send = [&](const Notice& notice) {
        platform::GErrorPtr error;
        const bool sent = g_dbus_connection_emit_signal(bus.get(), nullptr, notice.path, notice.interface,
                                                        notice.member, g_variant_new_parsed(notice.args),
                                                        platform::GErrorOut(error));
        EXPECT_TRUE(sent) << notice.name << ": " << (error ? error->message : "");
    };
    for (const Notice& notice : cases) {
        SCOPED_TRACE(notice.name);
        const std::string before = item_string(bus.get(), item, "IconThemePath");
        ASSERT_FALSE(before.empty()) << "the item offers no symbolic icon";
        const int count = new_icons;
        send(notice);
        send(palette);
        const int wanted = count + (notice.redraw ? 2 : 1);
        EXPECT_TRUE(test_support::pump_until([&] { return new_icons >= wanted; }, kEventLimit));
        EXPECT_EQ(new_icons, wanted);
        const std::string after = item_string(bus.get(), item, "IconThemePath");
        EXPECT_NE(after, before) << "hosts read the theme path they hold";
        std::error_code ignored;
        EXPECT_TRUE(std::filesystem::equivalent(before, after, ignored)) << before << " " << after;
    }
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
}

// An action followed while the runtime still starts waits for that start off
// the main thread, and its page is where the main window ends, not the
// runtime's root that the start-up would have loaded.
TEST(TrayEndToEnd, AnActionDuringASlowStartKeepsTheLoopAnsweringAndEndsOnItsPage) {
#ifndef LUMOVANE_TEST_HOOKS
    GTEST_SKIP() << "reading the main window's page needs a build with -DLUMOVANE_TEST_HOOKS=ON";
#endif
    TrayShell tray("tray-slow-start");
    const std::filesystem::path scripts = tray.shell.use_main_scripts();
    // The runtime listens only once the test has seen the action wait.
    const auto gate = tray.shell.root() / "listen-gate";
    tray.shell.set_env("LUMOVANE_FIXTURE_MODE", "listen-gate=" + gate.string());
    // The readiness deadline outlasts the gate on a loaded machine.
    tray.shell.set_env("LUMOVANE_TEST_READY_DEADLINE_MS", kGateReadyDeadlineMs);
    // The loading page's spinner stands still: on a loaded machine painting
    // it would stall the main loop on its own, with or without an action.
    write_file(tray.shell.root() / "config" / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-enable-animations=false\n");
    tray.shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", (tray.shell.root() / "pages.txt").string());
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    const std::string item = watcher.item(kStartLimit);
    ASSERT_FALSE(item.empty()) << tray.shell.err();
    // The main window is up on the loading page, so its first show takes
    // no focus from the panel.
    ASSERT_TRUE(tray.shell.wait_for_phase("bootstrap_page_finished", kStartLimit)) << tray.shell.err();
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
    auto bus = session_bus();
    ASSERT_TRUE(bus);

    // The panel shows its unavailable card; End reaches its last link, Open
    // Monitor. A key that missed the panel is sent again.
    bool followed = false;
    for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
        if (!viewable(kPanelTitle)) {
            ASSERT_TRUE(call_item(item, "Activate", 900, 40));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        }
        if (!wait_until([] { return tool("focused", kPanelTitle) == "1"; }, attempt < 2 ? 5s : kEventLimit)) continue;
        ASSERT_TRUE(press("End Return"));
        // The panel hides and the main window comes forward; from then on
        // the action only waits.
        std::this_thread::sleep_for(1s);
        (void)longest_property_read_ms(bus.get(), item, 1500ms);
        followed = wait_until([] { return !viewable(kPanelTitle); }, attempt < 2 ? 5s : kEventLimit);
    }
    ASSERT_TRUE(followed) << "the panel did not hide for the action";
    // A loop stalled by the action answers the reads only once the start is
    // over, after the runtime was found ready (how soon a free loop answers
    // the tray benchmark measures).
    EXPECT_FALSE(has_phase(tray.shell, "runtime_http_ready"))
        << "the main loop stalled while the action waited for the start, or the runtime was ready before it";
    write_file(gate, "");

    ASSERT_TRUE(wait_until([&] { return read_file(tray.shell.root() / "pages.txt").find("/monitor/metrics") !=
                                        std::string::npos; }, kStartLimit))
        << tray.shell.err() << tray.shell.log();
    // Past the moment the start-up's own navigation would have replaced it.
    ASSERT_TRUE(wait_until([&] { return has_phase(tray.shell, "runtime_page_finished"); }, kEventLimit));
    std::this_thread::sleep_for(1500ms);
    write_file(scripts / "1.js", "location.pathname");
    EXPECT_TRUE(tray.shell.wait_for_output("test script 1 answered: \"/monitor/metrics\"", kEventLimit))
        << read_file(tray.shell.root() / "pages.txt") << tray.shell.err();
    const std::string report = read_file(tray.shell.root() / "fixture-report.txt");
    EXPECT_EQ(report.find("listening_unix_us="), report.rfind("listening_unix_us=")) << "the action began a second start";
}

// Against a runtime that accepts the status request and never answers it,
// an opening of the panel holds the main loop for neither the sizing fetch
// nor the page's, and the page still comes. The panel's window exists from
// a first opening, so what building a web view costs the main loop is left
// out.
TEST(TrayEndToEnd, OpeningThePanelAgainstAStatusThatNeverComesKeepsTheLoopAnswering) {
    TrayShell tray("tray-hung-status");
    tray.shell.set_env("LUMOVANE_FIXTURE_MODE", "tray-hang");
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    const std::string item = tray.start_with_item(watcher);
    ASSERT_FALSE(item.empty());
    auto bus = session_bus();
    ASSERT_TRUE(bus);
    int before = tray.tray_requests();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    ASSERT_TRUE(tray.panel_page_ready(before)) << "the panel's page did not come: " << tray.shell.err();
    ASSERT_TRUE(call_item(item, "Activate", 900, 40));
    ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));

    // A stalled loop answers after the fetch's 900 ms at every opening; a
    // loaded machine holds a read that long only now and then, so the
    // quickest of up to three openings counts (the figure itself is
    // measured by the tray benchmark).
    double quickest = 0;
    for (int opening = 0; opening < 3; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        before = tray.tray_requests();
        activate_without_waiting(bus.get(), item, 900, 40);
        const double longest = longest_property_read_ms(bus.get(), item, 2500ms);
        quickest = opening == 0 ? longest : std::min(quickest, longest);
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        ASSERT_TRUE(tray.panel_page_ready(before)) << "the panel's page did not come again: " << tray.shell.err();
        if (quickest < 600) break;
        ASSERT_TRUE(call_item(item, "Activate", 900, 40));
        ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));
    }
    EXPECT_LT(quickest, 600) << "the main loop stalled while the panel opened";
}

// A remote server's page may switch the profile to the local runtime and show
// the tray, but may not write the start-at-login entry or the clipboard; the
// local runtime's page may. The remote page goes on calling while the user's
// tray action loads the local runtime into the window: none of those calls
// passes as the local page's.
TEST(TrayEndToEnd, ARemotePagesCallsDuringTheSwitchToTheLocalRuntimeAreRefused) {
    RemoteServer remote(
        "(async () => {"
        "  const ipc = window.__lumovaneIpc;"
        "  await ipc.invoke('desktop_runtime_use_local', {});"
        "  await ipc.invoke('desktop_shell_set_tray_visible', {showTrayIcon: true});"
        "  setInterval(() => { for (let i = 0; i < 20; ++i) {"
        "    ipc.invoke('plugin:autostart|enable', {}).catch(() => {});"
        "    ipc.invoke('plugin:clipboard-manager|write_text', {text: 'from the remote page'}).catch(() => {});"
        "  } }, 1);"
        "  fetch('/flooding');"
        "})().catch((e) => fetch('/failed?' + encodeURIComponent(String(e))));");
    ASSERT_TRUE(remote.listening());
    TrayShell tray("remote-switch-calls");
    write_file(tray.shell.settings_file(),
               settings_file_text("remote",
                                  R"({"name": "Lab broker", "base_url": ")" + remote.origin() +
                                      R"(", "trusted_origin": ")" + remote.origin() + R"("})",
                                  "en", "null"));
    tray.shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", (tray.shell.root() / "pages.txt").string());
    WatcherProcess watcher(tray.shell.root() / "items.txt", WatcherHost::Present);
    ASSERT_GT(tray.shell.start(), 0);
    ASSERT_TRUE(wait_until([&] { return remote.requests().find("/flooding\n") != std::string::npos; }, kStartLimit))
        << remote.requests() << tray.shell.err();
    const std::string item = watcher.item(kStartLimit);
    ASSERT_FALSE(item.empty()) << tray.shell.err();

    // Any of the panel's links loads the local runtime: End reaches the last.
    bool followed = false;
    for (int attempt = 0; attempt < 3 && !followed; ++attempt) {
        if (!viewable(kPanelTitle)) {
            ASSERT_TRUE(call_item(item, "Activate", 900, 40));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        }
        if (!wait_until([] { return tool("focused", kPanelTitle) == "1"; }, attempt < 2 ? 5s : kEventLimit)) continue;
        ASSERT_TRUE(press("End Return"));
        followed = wait_until([] { return !viewable(kPanelTitle); }, attempt < 2 ? 5s : kEventLimit);
    }
    ASSERT_TRUE(followed) << "the panel did not hide for the action";
    // The remote page was the first page finished, the local runtime's the second.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto phases = tray.shell.phases();
            return std::count(phases.begin(), phases.end(), std::string("runtime_page_finished")) >= 2;
        },
        kStartLimit))
        << tray.shell.err();
    ASSERT_NE(read_file(tray.shell.root() / "pages.txt"), "") << "the local runtime's page did not load";
    // Late calls of the remote page have their time to arrive.
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(std::filesystem::exists(tray.shell.root() / "config" / "autostart" / "Lumovane.desktop"))
        << "a call of the remote page wrote the start-at-login entry";
    EXPECT_NE(run_command({"xclip", "-o", "-selection", "clipboard"}).value_or(""), "from the remote page");
}

}  // namespace
}  // namespace lumovane::testing
