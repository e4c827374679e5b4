// The tray icon on a real KDE Plasma 5 desktop (tests/support/plasma-host)
// whose Plasma style and colour scheme differ, as in the stock "Breeze
// Twilight" look: Plasma draws its panel in the style's colours. What is
// asserted is what a user sees: the icon standing out from the panel in a
// screenshot, at a fresh start and after a live switch of the style or of
// the scheme. Skipped where Plasma is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/shell/shell_process.h"
#include "tests/e2e/tray/host_script.h"
#include "tests/support/panel_shot.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plasma's default panel along the bottom of the session's 1920 × 1080
// screen; its right part holds the system tray and the clock (the task
// manager, where the shell's window shows, lies further left).
constexpr int kScreenHeight = 1080;
constexpr int kPlasmaPanelHeight = 44;
constexpr int kTrayLeft = 1280, kTrayWidth = 640;

bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        std::error_code ignored;
        if (end > start && fs::exists(fs::path(dirs.substr(start, end - start)) / program, ignored)) return true;
        start = end + 1;
    }
    return false;
}

// The panel's right part as a screenshot shows it.
struct TrayShot {
    std::string rgb;
    Rgb at(int x, int y) const {
        const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * kTrayWidth + x) * 3;
        return Rgb{p[0], p[1], p[2]};
    }
};

std::optional<TrayShot> shoot_tray(const fs::path& scratch, const std::string& save = "") {
    const fs::path raw = scratch / "tray.rgb";
    const std::string crop = std::to_string(kTrayWidth) + "x" + std::to_string(kPlasmaPanelHeight) + "+" +
                             std::to_string(kTrayLeft) + "+" + std::to_string(kScreenHeight - kPlasmaPanelHeight);
    if (!run_bounded({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:" + raw.string()}))
        return std::nullopt;
    if (const char* dir = std::getenv("LUMOVANE_TEST_SCREENSHOT_DIR"); dir && !save.empty())
        (void)run_bounded({"import", "-window", "root", (fs::path(dir) / (save + ".png")).string()});
    TrayShot shot{read_file(raw)};
    if (shot.rgb.size() != static_cast<std::size_t>(kTrayWidth * kPlasmaPanelHeight * 3)) return std::nullopt;
    return shot;
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};

// The colour most of the panel's right part has.
Rgb panel_colour(const TrayShot& shot) {
    std::map<Rgb, int> counts;
    for (int y = 0; y < kPlasmaPanelHeight; ++y)
        for (int x = 0; x < kTrayWidth; ++x) ++counts[shot.at(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// Whether something is drawn at a pixel: the panel itself is flat.
bool drawn_at(const TrayShot& shot, const Rgb& panel, int x, int y) {
    const Rgb c = shot.at(x, y);
    return std::max({std::abs(c.r - panel.r), std::abs(c.g - panel.g), std::abs(c.b - panel.b)}) > 12;
}

// The rows items are drawn in: not the panel's edges, which have lines of
// their own.
constexpr int kEdgeRows = 4;

// The columns of a shot where something is drawn on the panel.
std::vector<bool> drawn_columns(const TrayShot& shot, const Rgb& panel) {
    std::vector<bool> drawn(kTrayWidth, false);
    for (int x = 0; x < kTrayWidth; ++x)
        for (int y = kEdgeRows; y < kPlasmaPanelHeight - kEdgeRows && !drawn[x]; ++y)
            drawn[x] = drawn_at(shot, panel, x, y);
    return drawn;
}

// What the icon added to the tray: the tray puts a new item left of those
// it has, so it is what is drawn in a shot after the icon came left of the
// first thing drawn before it (the panel's colour may have changed between
// the two; the clock, further right, may have turned to the next minute).
// On a loaded machine the panel may not yet have drawn all of its own items
// when the first shot is taken, so only the leftmost item counts: the run of
// drawn columns up to the first gap wider than an item's own.
std::optional<Box> added_box(const TrayShot& before, const TrayShot& after) {
    constexpr int kGapInsideAnItem = 3;
    const std::vector<bool> was = drawn_columns(before, panel_colour(before));
    const int first = static_cast<int>(std::find(was.begin(), was.end(), true) - was.begin());
    const Rgb panel = panel_colour(after);
    const std::vector<bool> is = drawn_columns(after, panel);
    int left = -1, right = -1;
    for (int x = 0; x < first; ++x) {
        if (!is[x]) {
            if (right >= 0 && x - right > kGapInsideAnItem) break;
            continue;
        }
        if (left < 0) left = x;
        right = x;
    }
    if (left < 0) return std::nullopt;
    int top = kPlasmaPanelHeight, bottom = -1;
    for (int y = kEdgeRows; y < kPlasmaPanelHeight - kEdgeRows; ++y)
        for (int x = left; x <= right; ++x)
            if (drawn_at(after, panel, x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return Box{left, top, right - left + 1, bottom - top + 1};
}

// The panel's colour and the pixels of the icon's box, measured as the xfce
// tests measure their panel.
PanelShot measured(const TrayShot& shot, const Box& box) {
    PanelShot out;
    out.background = panel_colour(shot);
    out.x = box.x;
    out.y = box.y;
    out.width = box.width;
    out.height = box.height;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) out.icon_pixels.push_back(shot.at(x, y));
    return out;
}

// A look of Plasma: its style (the panel's colours) and its colour scheme
// (the applications').
struct Look {
    const char* style;
    const char* scheme;
    bool panel_dark;
};

// A live switch, made with Plasma's own tools, and the look after it.
struct LiveSwitch {
    const char* tool;
    const char* to;
    Look after;
};

constexpr Look kTwilight{"breeze-dark", "BreezeLight", true};
constexpr Look kReverse{"breeze-light", "BreezeDark", false};
constexpr Look kLight{"breeze-light", "BreezeLight", false};
constexpr Look kDark{"breeze-dark", "BreezeDark", true};

// Plasma in a look, its panel settled in it, and the shell started in its
// session with its icon settled in the tray.
struct OnPlasma {
    explicit OnPlasma(const std::string& name) : shell(name), home(shell.root() / "plasma") {}
    // Fails the test (fatally) when either does not come.
    void start(Look look);
    // The middle of the icon on the screen.
    int icon_x() const { return kTrayLeft + box.x + box.width / 2; }
    int icon_y() const { return kScreenHeight - kPlasmaPanelHeight + box.y + box.height / 2; }
    // The shell's log, in the session's data folder.
    std::string log() const { return read_file(home / ".local/share/com.lumovane.desktop/logs/Lumovane.log"); }

    ShellProcess shell;
    fs::path home;
    std::optional<HostScript> host;
    // `env` with the session's folders: runs a command in the session.
    std::vector<std::string> in_session{"env"};
    Box box;
    std::optional<TrayShot> shot;
    double ratio = 1;
};

void OnPlasma::start(Look look) {
    fs::create_directories(home);
    host.emplace("plasma-host", std::vector<std::string>{home.string(), look.style, look.scheme});
    ASSERT_TRUE(host->ready()) << read_file(home / "plasmashell.log");
    ASSERT_TRUE(poll_until(tray_host_registered, kStartLimit)) << "Plasma registered no tray host";

    // Its panel drawn and settled, before the shell starts.
    std::optional<TrayShot> before;
    const bool settled = poll_until(
        [&] {
            auto now = shoot_tray(shell.root());
            if (!now) return false;
            const bool same = before && before->rgb == now->rgb;
            before = now;
            return same && panel_has_look(measured(*now, Box{}), look.panel_dark);
        },
        kStartLimit);
    ASSERT_TRUE(settled) << "the panel never settled in its look";

    // The shell, from the build tree (not installed), runs in the desktop's
    // session: its home, configuration and data.
    const fs::path data = home / ".local" / "share";
    const std::map<std::string, fs::path> session_dirs{{"HOME", home},
                                                       {"XDG_CONFIG_HOME", home / ".config"},
                                                       {"XDG_DATA_HOME", data},
                                                       {"XDG_CACHE_HOME", home / ".cache"}};
    for (const auto& [variable, value] : session_dirs) {
        shell.set_env(variable, value.string());
        in_session.push_back(variable + "=" + value.string());
    }
    shell.set_env("XDG_CURRENT_DESKTOP", "KDE");
    write_file(data / "com.lumovane.desktop" / "desktop-runtime.json",
               read_file(LUMOVANE_TESTDATA_DIR "/tray/settings_tray_on.json"));
    ASSERT_GT(shell.start(), 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();

    // The icon's place: what it added to the tray, once that holds still.
    std::optional<Box> found_before;
    const bool shown = poll_until(
        [&] {
            shot = shoot_tray(shell.root());
            if (!shot) return false;
            auto found = added_box(*before, *shot);
            const bool same = found && found_before && found->x == found_before->x &&
                              found->width == found_before->width && glyph_contrast(measured(*shot, *found)) == ratio;
            if (found) ratio = glyph_contrast(measured(*shot, *found));
            found_before = found;
            return same && found->width <= kPlasmaPanelHeight;
        },
        kEventLimit);
    ASSERT_TRUE(shown) << "the icon never settled in the tray (" << (found_before ? found_before->width : 0)
                       << " wide): " << log();
    box = *found_before;
}

// Plasma in `start`; the icon then comes; then each switch in turn. At each
// step the icon stands out from the panel by 3:1 or more, and still does a
// while later (Plasma may draw the icon again late).
void expect_icon_stands_out(const std::string& name, Look start, const std::vector<LiveSwitch>& switches) {
    if (!installed("plasmashell")) GTEST_SKIP() << "KDE Plasma is not installed";
    OnPlasma plasma(name);
    ASSERT_NO_FATAL_FAILURE(plasma.start(start));
    ShellProcess& shell = plasma.shell;
    const Box& box = plasma.box;
    std::optional<TrayShot>& shot = plasma.shot;
    double& ratio = plasma.ratio;
    (void)shoot_tray(shell.root(), name + "-start");
    std::printf("%s, fresh start (%s, %s): glyph contrast %.2f:1\n", name.c_str(), start.style, start.scheme, ratio);
    EXPECT_GE(ratio, 3.0) << "at a fresh start in " << start.style << " with " << start.scheme;
    // Found there in the user's icon theme, as an install lays it, and the
    // user's own.
    struct stat laid {};
    const fs::path theme_icon = plasma.home / ".local/share/icons/hicolor/scalable/status/lumovane-tray-symbolic.svg";
    ASSERT_EQ(::stat(theme_icon.c_str(), &laid), 0) << theme_icon;
    EXPECT_EQ(laid.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(theme_icon), read_file(LUMOVANE_SOURCE_DIR "/assets/icons/lumovane-tray-symbolic.svg"));

    for (const LiveSwitch& step : switches) {
        const std::string label = std::string(step.after.style) + " with " + step.after.scheme;
        SCOPED_TRACE(label);
        std::vector<std::string> command = plasma.in_session;
        command.insert(command.end(), {step.tool, step.to});
        ASSERT_TRUE(run_bounded(command)) << step.tool << " " << step.to;
        const auto switched = std::chrono::steady_clock::now();
        const auto since_switch = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - switched).count();
        };
        double panel_seconds = -1;
        const auto stands_out = [&] {
            shot = shoot_tray(shell.root());
            if (!shot) return false;
            const PanelShot panel = measured(*shot, box);
            ratio = glyph_contrast(panel);
            const bool look = panel_has_look(panel, step.after.panel_dark);
            if (look && panel_seconds < 0) panel_seconds = since_switch();
            return look && ratio >= 3.0;
        };
        const bool reached = poll_until(stands_out, kEventLimit);
        std::printf(
            "%s, switched to %s: glyph contrast %.2f:1, %.1f s after the switch (the panel's look after %.1f s)\n",
            name.c_str(), label.c_str(), ratio, since_switch(), panel_seconds);
        EXPECT_TRUE(reached) << "the icon stands out by only " << ratio << ":1";
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(stands_out()) << "a while after the switch, the icon stands out by only " << ratio << ":1";
        (void)shoot_tray(shell.root(), name + "-" + step.after.style + "-" + step.after.scheme);
    }
}

// Something already lies where the shell lays its icon (a copy a crash
// left empty, another drawing, a folder), there before Plasma starts: the
// tray still shows the shell's own icon, standing out from the panel. A
// file is replaced by the icon; a folder stays, Plasma (which would find it
// by the icon's name) is given the pixmap, and the log has one warning.
// (Each case is a test of its own: Plasma's bus services outlive it and
// would serve the next one.)
enum class InTheWay { Replaced, Kept };
void expect_own_icon_over(const std::string& name, void (*lay)(const fs::path& at), Look look, InTheWay way) {
    if (!installed("plasmashell")) GTEST_SKIP() << "KDE Plasma is not installed";
    OnPlasma plasma(name);
    const fs::path at = plasma.home / ".local/share/icons/hicolor/scalable/status/lumovane-tray-symbolic.svg";
    lay(at);
    ASSERT_NO_FATAL_FAILURE(plasma.start(look));
    (void)shoot_tray(plasma.shell.root(), name);
    std::printf("%s: glyph contrast %.2f:1\n", name.c_str(), plasma.ratio);
    EXPECT_GE(plasma.ratio, 3.0);
    const std::string log = plasma.log();
    const std::string warning = "the tray icon cannot be laid at " + at.string();
    if (way == InTheWay::Replaced) {
        struct stat laid {};
        ASSERT_EQ(::stat(at.c_str(), &laid), 0);
        EXPECT_EQ(laid.st_mode & 0777, 0600u);
        EXPECT_EQ(read_file(at), read_file(LUMOVANE_SOURCE_DIR "/assets/icons/lumovane-tray-symbolic.svg"));
        EXPECT_EQ(log.find(warning), std::string::npos) << log;
    } else {
        EXPECT_TRUE(fs::is_directory(at / "inside"));
        const auto first = log.find(warning);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "one warning: " << log;
    }
}

TEST(PlasmaTray, AnEmptyFileWhereTheIconGoesIsReplacedByIt) {
    expect_own_icon_over("plasma-stale-empty", [](const fs::path& at) { write_file(at, ""); }, kTwilight,
                         InTheWay::Replaced);
}

TEST(PlasmaTray, AnotherDrawingWhereTheIconGoesIsReplacedByIt) {
    expect_own_icon_over(
        "plasma-stale-other",
        [](const fs::path& at) {
            write_file(at, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\"><circle cx=\"8\" "
                           "cy=\"8\" r=\"2\"/></svg>");
        },
        kTwilight, InTheWay::Replaced);
}

TEST(PlasmaTray, AFolderWhereTheIconGoesLeavesThePixmapShown) {
    expect_own_icon_over("plasma-stale-folder", [](const fs::path& at) { fs::create_directories(at / "inside"); },
                         kTwilight, InTheWay::Kept);
}

bool panel_viewable() { return run_command({LUMOVANE_X11_TOOL, "viewable", "Lumovane Tray"}).value_or("") == "1"; }

// Plasma's tray activates the item once per click, two calls for a double
// click (200 ms apart here), and asks its ContextMenu on a right click: a
// double click opens the panel and leaves it open, a single click closes
// it, and a right click opens it as a left one does.
TEST(PlasmaTray, ADoubleClickLeavesThePanelOpenAndARightClickOpensIt) {
    if (!installed("plasmashell")) GTEST_SKIP() << "KDE Plasma is not installed";
    OnPlasma plasma("plasma-clicks");
    ASSERT_NO_FATAL_FAILURE(plasma.start(kTwilight));
    const std::string x = std::to_string(plasma.icon_x()), y = std::to_string(plasma.icon_y());
    const auto click = [&](const char* button, int times) {
        return run_bounded(
                   {"xdotool", "mousemove", x, y, "click", "--repeat", std::to_string(times), "--delay", "200", button})
            .has_value();
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(click("1", 2));
        ASSERT_TRUE(poll_until(panel_viewable, kEventLimit)) << plasma.shell.err();
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(panel_viewable()) << "the double click's second click hid the panel";
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(click("1", 1));
        EXPECT_TRUE(poll_until([] { return !panel_viewable(); }, kEventLimit)) << "a single click hides it";
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(click("3", 1));
        EXPECT_TRUE(poll_until(panel_viewable, kEventLimit)) << "a right click opens it";
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(click("3", 1));
        EXPECT_TRUE(poll_until([] { return !panel_viewable(); }, kEventLimit)) << "a later right click closes it";
        std::this_thread::sleep_for(700ms);
    }
}

TEST(PlasmaTray, TheIconStandsOutInTheBreezeTwilightMixAndAfterLiveSwitches) {
    expect_icon_stands_out("plasma-twilight", kTwilight,
                           {{"plasma-apply-colorscheme", "BreezeDark", kDark},
                            {"plasma-apply-colorscheme", "BreezeLight", kTwilight},
                            {"plasma-apply-desktoptheme", "breeze-light", kLight},
                            {"plasma-apply-colorscheme", "BreezeDark", kReverse}});
}

TEST(PlasmaTray, TheIconStandsOutInTheReverseMixAndAfterLiveSwitches) {
    expect_icon_stands_out("plasma-reverse", kReverse,
                           {{"plasma-apply-desktoptheme", "breeze-dark", kDark},
                            {"plasma-apply-colorscheme", "BreezeLight", kTwilight},
                            {"plasma-apply-desktoptheme", "breeze-light", kLight}});
}

}  // namespace
}  // namespace lumovane::testing
