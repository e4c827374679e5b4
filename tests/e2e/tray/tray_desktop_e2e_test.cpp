// End-to-end tests of the tray icon on a real desktop: the shell under the
// xfwm4 window manager (focus-stealing prevention on) with an xfce4-panel
// whose status tray is a real StatusNotifierWatcher, host and XEmbed tray
// (tests/support/with-session --desktop). What is asserted is what a user
// sees: the icon in the panel's screenshot, the focus, the windows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/e2e/tray/tray_shell.h"
#include "tests/support/files.h"
#include "tests/support/panel_shot.h"

extern char** environ;

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Line by line, so that a run cut short by its time limit still shows how
// far it came.
const bool stdout_by_lines = [] { return std::setvbuf(stdout, nullptr, _IOLBF, 0) == 0; }();

bool bus_name_owned(const std::string& name) {
    return run_bounded({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name})
               .value_or("") == "(true,)";
}

// The desktop's panel can be stopped and another started in its place: to
// have no tray, a tray that comes late, or one whose watcher is a stand-in
// (the panel then hosts XEmbed icons only).
class Panel {
public:
    // Stops the panel the session started.
    static bool stop_session_panel() {
        const char* pid = std::getenv("LUMOVANE_DESKTOP_PANEL_PID");
        if (!pid) return false;
        ::kill(static_cast<pid_t>(std::atoi(pid)), SIGTERM);
        return wait_until([] { return !bus_name_owned("org.xfce.Panel"); }, kEventLimit);
    }
    // Starts a panel; true once it runs (its status tray comes a little later).
    bool start(const fs::path& log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // As the session starts its panel (tests/support/with-session).
        const char* config = std::getenv("LUMOVANE_DESKTOP_CONFIG");
        std::vector<std::string> env_text = {"NO_AT_BRIDGE=1"};
        if (config) env_text.push_back(std::string("XDG_CONFIG_HOME=") + config);
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const bool replaced =
                entry.rfind("NO_AT_BRIDGE=", 0) == 0 || (config && entry.rfind("XDG_CONFIG_HOME=", 0) == 0);
            if (!replaced) env_text.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {"xfce4-panel", "--disable-wm-check", "--sm-client-disable", nullptr};
        const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return pid_ > 0 && wait_until([] { return bus_name_owned("org.xfce.Panel"); }, kStartLimit);
    }
    // Asked to quit, then killed: a panel may take its time over its plugins.
    ~Panel() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const bool ended = wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s);
        if (ended) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // Ends it as a crash would.
    void crash() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

void set_panel_dark(bool dark) { ASSERT_TRUE(switch_panel_look(dark)); }

// The panel shot once the panel has painted the wanted style and an icon.
std::optional<PanelShot> shoot_icon(const fs::path& scratch, bool dark, const std::string& save) {
    std::optional<PanelShot> shot;
    // The icon is painted a moment after the log line; its look settles.
    std::optional<PanelShot> last;
    const bool settled = wait_until(
        [&] {
            shot = shoot_panel(scratch);
            if (!shot || shot->width == 0) return false;
            const bool style = panel_has_look(*shot, dark);
            const bool same = last && last->x == shot->x && last->width == shot->width &&
                              glyph_contrast(*last) == glyph_contrast(*shot);
            last = shot;
            return style && same;
        },
        kEventLimit);
    if (!settled) return std::nullopt;
    return shoot_panel(scratch, save);
}

enum class IconForm { Symbolic, Pixmap, XEmbed };

const char* form_name(IconForm form) {
    return form == IconForm::Symbolic ? "symbolic" : form == IconForm::Pixmap ? "pixmap" : "xembed";
}

// The desktop as a form needs it: for the XEmbed form the tray's watcher is a
// stand-in without a host, so the shell takes the XEmbed icon, which the real
// panel embeds.
struct DesktopForForm {
    void set_up(IconForm form, const fs::path& scratch) {
        if (form != IconForm::XEmbed) return;
        ASSERT_TRUE(Panel::stop_session_panel());
        stand_in.emplace(scratch / "items.txt", WatcherHost::Absent);
        ASSERT_TRUE(stand_in->ready());
        panel.emplace();
        ASSERT_TRUE(panel->start(scratch / "panel.log"));
    }
    std::optional<WatcherProcess> stand_in;
    std::optional<Panel> panel;
};

// Starts the shell so that the panel shows the icon in the given form (for
// the pixmap form, from an install tree without the symbolic icon: hosts get
// pixmaps only); false after a failure.
bool start_in_form(TrayShell& tray, IconForm form) {
    if (form == IconForm::Pixmap) {
        const fs::path build(LUMOVANE_BINARY_DIR);
        const fs::path app = tray.shell.root() / "app";
        fs::create_directories(app);
        for (const char* program : {"lumovane-desktop", "lumovane-desktop-shell"})
            fs::copy_file(build / program, app / program);
        fs::copy(build / "desktop-release", app / "desktop-release", fs::copy_options::recursive);
        tray.shell.set_program(app / "lumovane-desktop");
    }
    if (!tray.start()) return false;
    const char* shown = form == IconForm::XEmbed ? kShownAsXEmbed : kShownAsItem;
    if (wait_until([&] { return tray.logged(shown); }, kEventLimit)) return true;
    ADD_FAILURE() << "the icon was not shown: " << tray.shell.log();
    return false;
}

// Starts the shell so that the panel shows the icon in the given form, and
// measures it on a dark and on a light panel.
void expect_icon_reads_on_dark_and_light(IconForm form) {
    const test_support::TempDir scratch;
    DesktopForForm desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.set_up(form, scratch.path()));
    for (const bool dark : {true, false}) {
        const std::string name = std::string("tray-look-") + form_name(form) + (dark ? "-dark" : "-light");
        SCOPED_TRACE(name);
        set_panel_dark(dark);
        TrayShell tray(name);
        ASSERT_TRUE(start_in_form(tray, form));
        const auto shot = shoot_icon(scratch.path(), dark, name);
        ASSERT_TRUE(shot.has_value()) << "no settled icon in the panel";
        EXPECT_LE(shot->width, kPanelHeight) << "one icon in the tray";
        const double ratio = glyph_contrast(*shot);
        std::printf("%s: glyph contrast %.2f:1 on a panel of luminance %.3f\n", name.c_str(), ratio,
                    luminance(shot->background));
        EXPECT_GE(ratio, 3.0);
    }
}

// The look of the panel switched while the shell runs (as an evening and a
// morning theme switch do): on each look the icon comes to stand out by 3:1
// or more, without a restart. What the panel shows right after the switch
// may still be the icon drawn for the other look; the shell has the host
// draw it again.
void expect_icon_follows_live_switches(IconForm form) {
    const test_support::TempDir scratch;
    DesktopForForm desktop;
    ASSERT_NO_FATAL_FAILURE(desktop.set_up(form, scratch.path()));
    ASSERT_NO_FATAL_FAILURE(set_panel_dark(true));
    TrayShell tray(std::string("tray-live-look-") + form_name(form));
    ASSERT_TRUE(start_in_form(tray, form));
    ASSERT_TRUE(shoot_icon(scratch.path(), true, "").has_value()) << "no settled icon in the panel";
    for (const bool dark : {false, true, false}) {
        const std::string name = std::string("tray-live-look-") + form_name(form) + (dark ? "-dark" : "-light");
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(set_panel_dark(dark));
        const auto switched = std::chrono::steady_clock::now();
        std::optional<PanelShot> shot;
        const bool reads = wait_until(
            [&] {
                shot = shoot_panel(scratch.path());
                // The tray may be laying its icons out again just after the
                // switch: only a settled tray of one icon counts.
                if (!shot || shot->width == 0 || shot->width > kPanelHeight) return false;
                const bool look = panel_has_look(*shot, dark);
                return look && glyph_contrast(*shot) >= 3.0;
            },
            kEventLimit);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - switched).count();
        (void)shoot_panel(scratch.path(), name);
        ASSERT_TRUE(shot.has_value()) << "no panel shot";
        const double ratio = glyph_contrast(*shot);
        std::printf("%s: glyph contrast %.2f:1 on a panel of luminance %.3f, %.1f s after the switch\n",
                    name.c_str(), ratio, luminance(shot->background), seconds);
        EXPECT_TRUE(reads) << "the icon stands out by only " << ratio << ":1";
        EXPECT_LE(shot->width, kPanelHeight) << "one icon in the tray";
    }
}

TEST(TrayDesktop, TheSymbolicIconReadsOnDarkAndLightPanels) { expect_icon_reads_on_dark_and_light(IconForm::Symbolic); }

TEST(TrayDesktop, ThePixmapReadsOnDarkAndLightPanels) { expect_icon_reads_on_dark_and_light(IconForm::Pixmap); }

TEST(TrayDesktop, TheXEmbedIconReadsOnDarkAndLightPanels) { expect_icon_reads_on_dark_and_light(IconForm::XEmbed); }

TEST(TrayDesktop, TheSymbolicIconFollowsALiveSwitchOfThePanelsLook) {
    expect_icon_follows_live_switches(IconForm::Symbolic);
}

TEST(TrayDesktop, ThePixmapFollowsALiveSwitchOfThePanelsLook) { expect_icon_follows_live_switches(IconForm::Pixmap); }

TEST(TrayDesktop, TheXEmbedIconFollowsALiveSwitchOfThePanelsLook) {
    expect_icon_follows_live_switches(IconForm::XEmbed);
}

std::string registered_items() {
    return run_bounded({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                        "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"})
        .value_or("");
}

// At login the panel often starts after the shell. Until it comes no icon
// is shown; then the panel's watcher gets the item and the XEmbed icon the
// shell had meanwhile goes, so the tray holds one icon.
TEST(TrayDesktop, APanelStartedAfterTheShellGetsTheItem) {
    ASSERT_TRUE(Panel::stop_session_panel());
    TrayShell tray("tray-late-panel");
    ASSERT_TRUE(tray.start());
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(tray.shell.log().find("tray icon shown"), std::string::npos) << tray.shell.log();

    Panel panel;
    ASSERT_TRUE(panel.start(tray.shell.root() / "panel.log"));
    EXPECT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
    // Listed by the connection that owns the shell's item name.
    const auto owner = run_bounded({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner",
                                    "org.kde.StatusNotifierItem-" + std::to_string(tray.shell.pid()) + "-1"});
    const auto colon = owner.value_or("").find(':');
    ASSERT_NE(colon, std::string::npos) << "the shell owns no item name";
    const std::string unique = owner->substr(colon, owner->find('\'', colon) - colon);
    EXPECT_NE(registered_items().find(unique + "/"), std::string::npos) << unique << " " << registered_items();
    const auto shot = shoot_icon(tray.shell.root(), true, "tray-late-panel");
    ASSERT_TRUE(shot.has_value()) << "no icon in the panel";
    EXPECT_LE(shot->width, kPanelHeight) << "one icon in the tray, not the item and the XEmbed icon";

    // Shown now: closing the main window only hides it.
    ASSERT_TRUE(run_bounded({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    EXPECT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));
    EXPECT_FALSE(tray.shell.wait_exit(500ms).has_value()) << "the shell lives on behind its icon";
}

// A watcher still starting up may answer late whether it has a host. Until
// it has said, the shell builds no XEmbed icon, so a tray that also embeds
// XEmbed icons (the real panel here, beside a stand-in watcher) never shows
// one that goes again once the item registers. One slower than the shell's
// first bound every time is still heard. A watcher that leaves the question
// unanswered for good does not leave the icon unshown: after its third
// silence the XEmbed icon shows while the shell goes on asking.
TEST(TrayDesktop, AWatcherSlowToSayItHasAHostGetsTheItemAndTheTrayNoPassingXEmbedIcon) {
    struct {
        const char* name;
        WatcherHost host;
        std::chrono::milliseconds answered_after;
        bool item;
    } cases[] = {{"later", WatcherHost::AnsweredLater, 5s, true},
                 {"late-each-time", WatcherHost::AnswersLate, 1500ms, true},
                 {"never", WatcherHost::AnsweredLater, 120s, false}};
    ASSERT_TRUE(Panel::stop_session_panel());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayShell tray(std::string("tray-host-answered-") + c.name);
        WatcherProcess stand_in(tray.shell.root() / "items.txt", c.host, c.answered_after);
        ASSERT_TRUE(stand_in.ready());
        Panel panel;
        ASSERT_TRUE(panel.start(tray.shell.root() / "panel.log"));
        ASSERT_TRUE(tray.start());
        if (c.item) {
            EXPECT_FALSE(stand_in.item(kEventLimit).empty()) << tray.shell.log();
            EXPECT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
            EXPECT_FALSE(tray.logged(kShownAsXEmbed)) << tray.shell.log();
        } else {
            EXPECT_TRUE(wait_until([&] { return tray.logged(kShownAsXEmbed); }, kEventLimit)) << tray.shell.log();
            EXPECT_FALSE(tray.logged(kShownAsItem)) << tray.shell.log();
        }
    }
}

// The _NET_WM_USER_TIME a window carries (on its user-time window when it
// has one, as GTK's windows do).
std::optional<unsigned long> user_time(const std::string& title) {
    std::string target = "-name";
    std::string id = title;
    const std::string holder = run_bounded({"xprop", "-name", title, "_NET_WM_USER_TIME_WINDOW"}).value_or("");
    if (const auto at = holder.find("# 0x"); at != std::string::npos) {
        target = "-id";
        id = holder.substr(at + 2);
    }
    const std::string text = run_bounded({"xprop", target, id, "_NET_WM_USER_TIME"}).value_or("");
    const auto at = text.find(" = ");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(text.substr(at + 3));
}

void click_at(int x, int y, int times = 1) {
    ASSERT_TRUE(run_bounded({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                             std::to_string(times), "--delay", "120", "1"}));
}

// A click in the panel while the user works in another program opens the
// tray panel with the focus: the window manager prevents focus stealing,
// so the panel must come with the time of that click, not with the time of
// the last event the shell itself received.
TEST(TrayDesktop, AClickOnTheIconGivesTheTrayPanelTheFocus) {
    TrayShell tray("tray-focus");
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
    // The user clicks in the shell's window, then works in another program.
    click_at(960, 600);
    std::this_thread::sleep_for(300ms);
    pid_t other = 0;
    const char* argv[] = {LUMOVANE_X11_TOOL, "open", "Other", nullptr};
    ASSERT_EQ(posix_spawn(&other, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    ASSERT_TRUE(wait_until([] { return viewable("Other"); }, kEventLimit));
    std::this_thread::sleep_for(300ms);
    click_at(250, 300);
    ASSERT_TRUE(wait_until([] { return tool("focused", "Other") == "1"; }, kEventLimit));
    const auto other_time = user_time("Other");
    ASSERT_TRUE(other_time.has_value());

    const auto shot = shoot_icon(tray.shell.root(), true, "");
    ASSERT_TRUE(shot.has_value()) << "no icon in the panel";
    click_at(shot->x + shot->width / 2, shot->y + shot->height / 2);
    EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    EXPECT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, kEventLimit))
        << "the panel has no focus";
    const auto panel_time = user_time(kPanelTitle);
    ASSERT_TRUE(panel_time.has_value());
    EXPECT_GE(*panel_time, *other_time) << "the panel came with a user time older than the user's last click";
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
}

// The log's error lines that come from the toolkit (GTK, GDK, GLib), not
// from the shell's own targets: a run may log a runtime start retried on a
// port another test took meanwhile.
std::string toolkit_errors(const std::string& log) {
    std::istringstream lines(log);
    std::string line, found;
    while (std::getline(lines, line))
        if (line.find("][ERROR]") != std::string::npos && line.find("[lumovane_desktop::") == std::string::npos)
            found += line + "\n";
    return found;
}

// The XEmbed icon in a real tray (its watcher a stand-in without a host):
// embedding it logs no toolkit critical, it counts as shown, and a double
// click on it is one click (the panel opens and stays), not two.
TEST(TrayDesktop, AnEmbeddedXEmbedIconStartsCleanAndADoubleClickIsOneClick) {
    ASSERT_TRUE(Panel::stop_session_panel());
    TrayShell tray("tray-xembed");
    WatcherProcess stand_in(tray.shell.root() / "items.txt", WatcherHost::Absent);
    ASSERT_TRUE(stand_in.ready());
    Panel panel;
    ASSERT_TRUE(panel.start(tray.shell.root() / "panel.log"));
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsXEmbed); }, kEventLimit)) << tray.shell.log();
    const auto shot = shoot_icon(tray.shell.root(), true, "");
    ASSERT_TRUE(shot.has_value()) << "no icon in the panel";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(toolkit_errors(tray.shell.log()), "") << tray.shell.log();

    const int x = shot->x + shot->width / 2, y = shot->y + shot->height / 2;
    click_at(x, y, 2);
    ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(viewable(kPanelTitle)) << "the double click's second click hid the panel";
    // A single click hides it as before.
    click_at(x, y);
    EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));

    // An embedded icon counts as shown: closing the main window only hides it.
    ASSERT_TRUE(run_bounded({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
    EXPECT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));
    EXPECT_FALSE(tray.shell.wait_exit(500ms).has_value()) << "the shell lives on behind its icon";
}

// The middle of the icon on the screen.
struct IconPoint {
    int x = 0, y = 0;
};

// Starts the shell until the panel shows its item, and finds the icon there;
// fails the test (fatally) when either does not come.
void start_with_item_shown(TrayShell& tray, IconPoint& icon) {
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kEventLimit)) << tray.shell.log();
    const auto shot = shoot_icon(tray.shell.root(), true, "");
    ASSERT_TRUE(shot.has_value()) << "no icon in the panel";
    icon = {shot->x + shot->width / 2, shot->y + shot->height / 2};
}

// The panel's status tray activates the item once per click, two calls for a
// double click, and never says "double click": a double click (clicks 200 ms
// apart) opens the panel and leaves it open. A single click still closes
// it, and a later one opens it again.
TEST(TrayDesktop, ADoubleClickOnTheItemOpensThePanelAndLeavesItOpen) {
    TrayShell tray("tray-item-double-click");
    IconPoint icon;
    ASSERT_NO_FATAL_FAILURE(start_with_item_shown(tray, icon));
    const int x = icon.x, y = icon.y;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(run_bounded({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
                                 "--delay", "200", "1"}));
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(viewable(kPanelTitle)) << "the double click's second click hid the panel";
        click_at(x, y);
        EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit)) << "a single click hides it";
        // Past the double-click time, so that rounds stay apart.
        std::this_thread::sleep_for(700ms);
    }
}

// The panel's status tray never asks an item's ContextMenu: on a right
// click it shows the item's menu, or its own panel menu when the item has
// none. The item's menu tells the shell of the click, and the panel opens as
// on a left click, with the keyboard (Escape in the page hides it: no menu
// of the tray's holds it), each time; a later right click closes it.
TEST(TrayDesktop, ARightClickOnTheItemOpensThePanelAsALeftOneDoes) {
    TrayShell tray("tray-item-right-click");
    IconPoint icon;
    ASSERT_NO_FATAL_FAILURE(start_with_item_shown(tray, icon));
    const std::string x = std::to_string(icon.x), y = std::to_string(icon.y);
    const auto right_click = [&] { return run_bounded({"xdotool", "mousemove", x, y, "click", "3"}).has_value(); };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(right_click());
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        ASSERT_TRUE(wait_until([] { return tool("focused", kPanelTitle) == "1"; }, kEventLimit))
            << "the panel has no focus";
        ASSERT_TRUE(run_bounded({"xdotool", "key", "Escape"}));
        EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit)) << "Escape did not reach the panel";
        // Past the double-click time, so that clicks stay apart.
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(right_click());
        ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(right_click());
        EXPECT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit)) << "a later right click closes it";
        std::this_thread::sleep_for(700ms);
    }
    // A left click still opens it.
    click_at(std::stoi(x), std::stoi(y));
    EXPECT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
}

// The tooltips on the screen, one "X Y WIDTH HEIGHT" a line.
std::string tooltips() { return run_bounded({LUMOVANE_X11_TOOL, "tooltips"}).value_or("error"); }

void keep_screen(const std::string& name) {
    if (const char* dir = std::getenv("LUMOVANE_TEST_SCREENSHOT_DIR"))
        (void)run_bounded({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()});
}

// The panel's status tray shows the item's tooltip while the pointer rests
// on it, and again once the menu it shows on a right click goes, over the
// tray panel that click opened. No tooltip shows while the panel is open,
// after a right click or a left one, however long the pointer rests there;
// once the panel is closed, resting on the icon shows the tooltip again.
TEST(TrayDesktop, NoTooltipShowsOverTheOpenPanel) {
    TrayShell tray("tray-tooltip");
    IconPoint icon;
    ASSERT_NO_FATAL_FAILURE(start_with_item_shown(tray, icon));
    const std::string x = std::to_string(icon.x), y = std::to_string(icon.y);
    const auto rest_on_icon = [&] {
        // Moved off and back: the toolkit shows a tooltip for a pointer that
        // came to rest, not for one that was already there.
        ASSERT_TRUE(run_bounded({"xdotool", "mousemove", "960", "600", "sleep", "0.3", "mousemove", x, y}));
    };
    for (int round = 1; round <= 3; ++round) {
        for (const char* button : {"3", "1"}) {
            const std::string name = std::string("tray-tooltip-") + (button[0] == '3' ? "right" : "left") + "-" +
                                     std::to_string(round);
            SCOPED_TRACE(name);
            // The tooltip shows on a pointer resting on the icon.
            rest_on_icon();
            ASSERT_TRUE(wait_until([] { return !tooltips().empty(); }, kEventLimit)) << "no tooltip on the icon";
            if (round == 1) keep_screen(name + "-hover");
            ASSERT_TRUE(run_bounded({"xdotool", "click", button}));
            ASSERT_TRUE(wait_until([] { return viewable(kPanelTitle); }, kEventLimit)) << tray.shell.err();
            // Longer than the toolkit's tooltip delays, the pointer still.
            std::string shown;
            const auto since = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - since < 3s && shown.empty()) {
                shown = tooltips();
                std::this_thread::sleep_for(100ms);
            }
            keep_screen(name + "-open");
            EXPECT_EQ(shown, "") << "a tooltip over the open panel";
            EXPECT_TRUE(viewable(kPanelTitle));
            ASSERT_TRUE(run_bounded({"xdotool", "key", "Escape"}));
            ASSERT_TRUE(wait_until([] { return !viewable(kPanelTitle); }, kEventLimit));
            // Past the double-click time, so that clicks stay apart.
            std::this_thread::sleep_for(700ms);
        }
    }
    rest_on_icon();
    EXPECT_TRUE(wait_until([] { return !tooltips().empty(); }, kEventLimit)) << "no tooltip once the panel is closed";
}

// Where the window titled `title` is on the screen (its client area, in root
// coordinates) once it stays there; nothing while it is not viewable.
struct Place {
    int x = 0, y = 0;
};
std::optional<Place> settled_place(const std::string& title) {
    std::optional<Place> last, now;
    const bool settled = wait_until(
        [&] {
            int x = 0, y = 0, width = 0, height = 0;
            std::istringstream text(tool("geometry", title));
            if (!(text >> x >> y >> width >> height)) {
                last.reset();
                return false;
            }
            now = Place{x, y};
            const bool same = last && last->x == x && last->y == y;
            last = now;
            return same;
        },
        kEventLimit);
    if (!settled) return std::nullopt;
    return now;
}

// The shell's main window, as xdotool finds it.
std::string main_window_id() {
    const std::string ids = run_bounded({"xdotool", "search", "--onlyvisible", "--name", "^Lumovane$"}).value_or("");
    return ids.substr(0, ids.find('\n'));
}

// The window manager places every window it maps. A window the user moved,
// hidden to the tray and shown again comes back where the user left it,
// every time, not where the window manager would put a new one.
TEST(TrayDesktop, AWindowHiddenToTheTrayComesBackWhereTheUserLeftIt) {
    TrayShell tray("tray-reshow-place");
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kStartLimit)) << tray.shell.log();
    ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
    const auto first = settled_place("Lumovane");
    ASSERT_TRUE(first.has_value());
    for (const Place target : {Place{240, 300}, Place{420, 180}}) {
        SCOPED_TRACE("moved to " + std::to_string(target.x) + "," + std::to_string(target.y));
        const std::string id = main_window_id();
        ASSERT_FALSE(id.empty()) << "no main window";
        ASSERT_TRUE(run_bounded({"xdotool", "windowmove", id, std::to_string(target.x), std::to_string(target.y)}));
        std::optional<Place> moved;
        ASSERT_TRUE(wait_until(
            [&] {
                moved = settled_place("Lumovane");
                return moved && std::abs(moved->y - first->y) > 50;
            },
            kEventLimit))
            << "the window did not move";

        ASSERT_TRUE(run_bounded({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
        ASSERT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));
        std::this_thread::sleep_for(500ms);
        // A second launch shows the running instance's window.
        const pid_t second = tray.shell.start();
        ASSERT_GT(second, 0);
        EXPECT_EQ(tray.shell.wait_exit(30s, second), 0);
        ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit)) << tray.shell.err();
        const auto shown = settled_place("Lumovane");
        ASSERT_TRUE(shown.has_value());
        EXPECT_LE(std::abs(shown->x - moved->x), 1) << shown->x << "," << shown->y;
        EXPECT_LE(std::abs(shown->y - moved->y), 1) << shown->x << "," << shown->y;
    }
}

// The desktop's tray going while the main window is hidden would leave the
// shell running with nothing on screen: the window comes back, unless the
// global shortcut can still bring it.
TEST(TrayDesktop, TheTrayGoingWhileTheWindowIsHiddenShowsItUnlessAShortcutCanBringItBack) {
    struct {
        const char* name;
        bool shortcut;
    } cases[] = {{"no-shortcut", false}, {"shortcut", true}};
    ASSERT_TRUE(Panel::stop_session_panel());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrayShell tray(std::string("tray-host-gone-") + c.name);
        if (c.shortcut) {
            std::string settings = read_file(tray.shell.settings_file());
            const std::string none = "\"global_shortcut\": null";
            settings.replace(
                settings.find(none), none.size(),
                R"("global_shortcut": {"code": "KeyK", "superKey": false, "control": true, "alt": true, "shift": false})");
            write_file(tray.shell.settings_file(), settings);
        }
        Panel panel;
        ASSERT_TRUE(panel.start(tray.shell.root() / "panel.log"));
        ASSERT_TRUE(tray.start());
        ASSERT_TRUE(wait_until([&] { return tray.logged(kShownAsItem); }, kStartLimit)) << tray.shell.log();
        ASSERT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit));
        ASSERT_TRUE(run_bounded({LUMOVANE_X11_TOOL, "close", "Lumovane"}).has_value());
        ASSERT_TRUE(wait_until([] { return !viewable("Lumovane"); }, kEventLimit));

        panel.crash();
        ASSERT_TRUE(wait_until([&] { return tray.logged("tray icon no longer shown by the desktop"); }, kEventLimit))
            << tray.shell.log();
        if (c.shortcut) {
            std::this_thread::sleep_for(3s);
            EXPECT_FALSE(viewable("Lumovane")) << "the shortcut can bring the window back";
        } else {
            EXPECT_TRUE(wait_until([] { return viewable("Lumovane"); }, kEventLimit)) << tray.shell.err();
        }
        EXPECT_FALSE(tray.shell.wait_exit(500ms).has_value()) << "the shell lives on";
    }
}

}  // namespace
}  // namespace lumovane::testing
