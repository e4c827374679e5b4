// The tray icon on a real host: GNOME Shell with its AppIndicator extension
// (tests/support/gnome-shell-host) in the test's own session, clicked with
// the pointer as a user clicks it. That host opens an item's menu (the
// shell's is empty) on a single click and activates the item on a double
// click (only the very first click after it starts activates too), so there
// a double click opens and closes the panel.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/host_script.h"

namespace lumovane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPanelTitle = "Lumovane Tray";
// The right part of GNOME Shell's top bar on the session's 1920 × 1080 screen.
constexpr int kBarLeft = 1280, kBarWidth = 640, kBarHeight = 32;

// The top bar's right part as raw RGB bytes.
std::string top_bar(const std::filesystem::path& file) {
    const std::string crop = std::to_string(kBarWidth) + "x" + std::to_string(kBarHeight) + "+" +
                             std::to_string(kBarLeft) + "+0";
    if (!run_command({"import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:" + file.string()}))
        return "";
    return read_file(file);
}

// The item drawn in the bar: the second group of drawn columns from the
// right (the rightmost is the system menu), its middle in screen coordinates
// and how many rows it covers. A pixel is drawn where it stands out from the
// bar's own colour, read at its left end.
struct DrawnItem {
    int x = 0;
    int rows = 0;
};

std::optional<DrawnItem> drawn_item(const std::string& bar) {
    if (bar.size() != static_cast<std::size_t>(kBarWidth * kBarHeight * 3)) return std::nullopt;
    const auto at = [&](int x, int y, int c) { return static_cast<unsigned char>(bar[(y * kBarWidth + x) * 3 + c]); };
    const auto drawn = [&](int x, int y) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(at(x, y, c) - at(0, 2, c)) > 24) return true;
        return false;
    };
    std::vector<bool> column(kBarWidth, false);
    for (int x = 0; x < kBarWidth; ++x)
        for (int y = 4; y < kBarHeight - 4 && !column[x]; ++y) column[x] = drawn(x, y);
    std::vector<std::pair<int, int>> groups;  // first and last column, right to left
    for (int x = kBarWidth - 1; x >= 0; --x) {
        if (!column[x]) continue;
        if (groups.empty() || groups.back().first - x > 6) groups.emplace_back(x, x);
        else groups.back().first = x;
    }
    if (groups.size() < 2) return std::nullopt;
    DrawnItem item{kBarLeft + (groups[1].first + groups[1].second) / 2, 0};
    for (int y = 4; y < kBarHeight - 4; ++y) {
        bool any = false;
        for (int x = groups[1].first; x <= groups[1].second && !any; ++x) any = drawn(x, y);
        item.rows += any ? 1 : 0;
    }
    return item;
}

// The host's placeholder for an icon not loaded yet is a row of three dots,
// a few pixels high; the icon itself is a ring about as high as the bar's
// other icons.
constexpr int kIconRows = 10;

std::string panel_viewable() {
    return run_command({LUMOVANE_X11_TOOL, "viewable", kPanelTitle}).value_or("error");
}

TEST(GnomeTrayEndToEnd, TheIconIsShownInTheTopBarAndEachDoubleClickTogglesThePanel) {
    ShellProcess shell("gnome-tray");
    write_file(shell.settings_file(), read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
    HostScript host("gnome-shell-host", {(shell.root() / "gnome").string()});
    ASSERT_TRUE(host.ready()) << read_file(shell.root() / "gnome" / "gnome-shell.log");
    ASSERT_TRUE(poll_until(tray_host_registered, kStartLimit)) << "the extension registered no host";

    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    // The icon itself, not the host's placeholder for an item it does not
    // take for ready.
    std::optional<DrawnItem> icon;
    const auto icon_drawn = [&] {
        icon = drawn_item(top_bar(shell.root() / "bar.rgb"));
        return icon && icon->rows >= kIconRows;
    };
    ASSERT_TRUE(poll_until(icon_drawn, kEventLimit))
        << "the icon never appeared in the top bar; drawn rows: " << (icon ? icon->rows : 0);
    // Drawn where the top bar puts its items, left of the system menu.
    EXPECT_GT(icon->x, kBarLeft + kBarWidth / 2);
    // The host can draw the item before the watcher's answer reaches the
    // shell, which logs it then.
    EXPECT_TRUE(poll_until(
        [&] { return shell.log().find("tray icon shown as a StatusNotifierItem") != std::string::npos; },
        kEventLimit))
        << shell.log();

    // The host's first click activates the item by itself: the panel opens,
    // and a double click closes it again.
    const std::string x = std::to_string(icon->x), y = std::to_string(kBarHeight / 2);
    ASSERT_TRUE(run_command({"xdotool", "mousemove", x, y, "click", "1"}));
    ASSERT_TRUE(poll_until([&] { return panel_viewable() == "1"; }, kEventLimit)) << "the first click did not open the panel";
    std::this_thread::sleep_for(700ms);
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE("double click " + std::to_string(round));
        ASSERT_TRUE(run_command({"xdotool", "mousemove", x, y, "click", "--repeat", "2", "--delay", "120", "1"}));
        const std::string expected = round % 2 == 1 ? "0" : "1";
        EXPECT_TRUE(poll_until([&] { return panel_viewable() == expected; }, kEventLimit))
            << "the panel is " << (expected == "1" ? "not shown" : "still shown");
        // Past the host's double-click time, so rounds stay apart.
        std::this_thread::sleep_for(700ms);
    }
    // The host kept the item all along.
    EXPECT_TRUE(icon_drawn()) << read_file(shell.root() / "gnome" / "gnome-shell.log");
}

}  // namespace
}  // namespace lumovane::testing
