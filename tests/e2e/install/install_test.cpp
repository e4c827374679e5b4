// The install tree and the desktop integration, with the real tools: this
// build installed by `cmake --install` and by scripts/install into
// temporary prefixes, checked by the desktop's own validators and consumers
// (desktop-file-validate, appstreamcli, GTK's icon lookup, GIO's launcher,
// xdg-open and xdg-mime), and the installed shell started through its link.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "tests/e2e/shell/page_calls.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEntryId = "com.lumovane.desktop.desktop";
constexpr const char* kCallbackUrl = "lumovane://auth/callback?code=x&state=y";
// What the running shell's sign-in callback says of a callback it was not
// waiting for: proof that the link reached it.
constexpr const char* kCallbackReached = "ignored desktop authentication callback: no pending authorization";
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

const fs::path kBuild(LUMOVANE_BINARY_DIR);

bool install_build(const fs::path& prefix, const std::string& destdir = "") {
    std::vector<std::string> command{"env"};
    if (!destdir.empty()) command.push_back("DESTDIR=" + destdir);
    for (const char* part : {LUMOVANE_CMAKE_COMMAND, "--install", LUMOVANE_BINARY_DIR, "--prefix"})
        command.emplace_back(part);
    command.push_back(prefix.string());
    return run_command(command).has_value();
}

std::string entry_value(const fs::path& entry, const char* key) {
    platform::GKeyFilePtr file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr)) return "<unreadable>";
    gchar* value = g_key_file_get_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    return value != nullptr ? platform::take_gchar(value) : "<missing>";
}

// The Exec line as a launcher reads it: the arguments after unquoting.
std::vector<std::string> exec_arguments(const fs::path& entry) {
    std::string exec = entry_value(entry, "Exec");
    for (std::size_t at = 0; (at = exec.find("%%", at)) != std::string::npos; ++at) exec.erase(at, 1);
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr)) return {"<unparsable: " + exec + ">"};
    platform::GStrvPtr owned(argv);
    return std::vector<std::string>(argv, argv + argc);
}

std::pair<int, int> image_size(const fs::path& file) {
    int width = 0, height = 0;
    if (gdk_pixbuf_get_file_info(file.c_str(), &width, &height) == nullptr) return {-1, -1};
    return {width, height};
}

bool is_executable_file(const fs::path& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// Everything below `root`: each path with its kind and content, so that two
// snapshots compare equal only when nothing was added, removed or changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) out[name] = "link " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) out[name] = "folder";
        else out[name] = "file " + read_file(entry.path());
    }
    return out;
}

std::vector<std::string> differences(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    for (const auto& [name, what] : before) {
        auto found = after.find(name);
        if (found == after.end()) out.push_back("gone: " + name);
        else if (found->second != what) out.push_back("changed: " + name);
    }
    for (const auto& [name, what] : after)
        if (!before.count(name)) out.push_back("added: " + name);
    return out;
}

// The class half of WM_CLASS of the viewable window titled `title`.
std::string window_class(const std::string& title) {
    auto ids = run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    if (!ids || ids->empty()) return "<no window>";
    auto property = run_command({"xprop", "-id", ids->substr(0, ids->find('\n')), "WM_CLASS"});
    if (!property) return "<no WM_CLASS>";
    // WM_CLASS(STRING) = "instance", "class"
    const auto open = property->rfind("\", \"");
    if (open == std::string::npos || property->back() != '"') return "<unreadable: " + *property + ">";
    return property->substr(open + 4, property->size() - open - 5);
}

fs::path runtime_executable(pid_t shell) {
    for (const auto& child : child_processes(shell, "lumovane_deskto")) {
        std::error_code ec;
        auto exe = fs::read_symlink("/proc/" + std::to_string(child.pid) + "/exe", ec);
        if (!ec) return exe;
    }
    return "<no runtime>";
}

TEST(InstallTree, DestdirInstallLaysEveryFileAndNamesTheRealPrefix) {
    ShellProcess shell("install-tree");
    const fs::path stage = shell.root() / "stage";
    const fs::path prefix = "/opt/lumovane";
    ASSERT_TRUE(install_build(prefix, stage.string()));
    // Nothing lands outside DESTDIR + prefix.
    EXPECT_EQ(snapshot(stage).size(), snapshot(stage / "opt").size() + 1);
    const fs::path root = stage / "opt/lumovane";
    const fs::path tree = root / "lib/lumovane-desktop";

    // The program's folder holds what the build tree holds beside the executable.
    for (const char* program : {"lumovane-desktop", "lumovane-desktop-shell", "desktop-release/bin/lumovane_desktop"})
        EXPECT_TRUE(is_executable_file(tree / program)) << program;
    for (const char* sound : {"default", "alert", "chime", "urgent"}) {
        const std::string name = std::string("lumovane-notification-") + sound + ".wav";
        EXPECT_EQ(read_file(tree / name), read_file(kBuild / name)) << name;
    }
    EXPECT_EQ(read_file(tree / "com.lumovane.desktop.png"), read_file(kBuild / "com.lumovane.desktop.png"));
    EXPECT_EQ(image_size(tree / "com.lumovane.desktop.png"), std::make_pair(256, 256));
    // The tray item names the program's folder as an icon theme of its own.
    const std::string status_icon = "icons/hicolor/scalable/status/lumovane-tray-symbolic.svg";
    EXPECT_EQ(read_file(tree / status_icon), read_file(kBuild / status_icon));
    EXPECT_EQ(read_file(root / "share" / status_icon), read_file(kBuild / status_icon));

    // A relative link, so the tree works wherever DESTDIR put it.
    const fs::path link = root / "bin/lumovane-desktop";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../lib/lumovane-desktop/lumovane-desktop");
    EXPECT_EQ(fs::canonical(link), fs::canonical(tree / "lumovane-desktop"));

    const fs::path entry = root / "share/applications" / kEntryId;
    EXPECT_TRUE(run_command({"desktop-file-validate", entry.string()})) << read_file(entry);
    EXPECT_EQ(exec_arguments(entry), (std::vector<std::string>{"/opt/lumovane/bin/lumovane-desktop", "%u"}));
    EXPECT_EQ(entry_value(entry, "MimeType"), "x-scheme-handler/lumovane;");
    EXPECT_EQ(entry_value(entry, "Icon"), "com.lumovane.desktop");
    EXPECT_EQ(entry_value(entry, "Categories"), "Network;Development;");

    const fs::path metainfo = root / "share/metainfo/com.lumovane.desktop.metainfo.xml";
    EXPECT_TRUE(run_command({"appstreamcli", "validate", "--no-net", metainfo.string()}));
    const std::string metadata = read_file(metainfo);
    for (const std::string& part : {std::string("<id>com.lumovane.desktop</id>"),
                                   std::string("<launchable type=\"desktop-id\">") + kEntryId + "</launchable>",
                                   std::string("<mediatype>x-scheme-handler/lumovane</mediatype>"),
                                   std::string("<content_rating type=\"oars-1.1\"/>"),
                                   std::string("<release version=\"") + LUMOVANE_VERSION + "\""})
        EXPECT_NE(metadata.find(part), std::string::npos) << part;

    // The icon theme finds the icon at every launcher size, at scale 2 for
    // 128, and scalable; the system's hicolor index describes the folders,
    // as it does for an install under ~/.local.
    const fs::path hicolor = root / "share/icons/hicolor";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    platform::GRef<GtkIconTheme> theme = platform::GRef<GtkIconTheme>::adopt(gtk_icon_theme_new());
    const std::string icons = (root / "share/icons").string();
    const gchar* search_path[] = {icons.c_str(), "/usr/share/icons"};
    gtk_icon_theme_set_search_path(theme.get(), search_path, 2);
    gtk_icon_theme_set_custom_theme(theme.get(), "hicolor");
    auto looked_up = [&](int size, int scale) -> std::string {
        platform::GRef<GtkIconInfo> info = platform::GRef<GtkIconInfo>::adopt(gtk_icon_theme_lookup_icon_for_scale(
            theme.get(), "com.lumovane.desktop", size, scale, GTK_ICON_LOOKUP_NO_SVG));
        return info ? gtk_icon_info_get_filename(info.get()) : "<not found>";
    };
    for (int size : kIconSizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const fs::path png = hicolor / folder / "apps/com.lumovane.desktop.png";
        EXPECT_EQ(image_size(png), std::make_pair(size, size)) << png;
        EXPECT_EQ(looked_up(size, 1), png.string());
    }
    EXPECT_EQ(looked_up(128, 2), (hicolor / "128x128@2/apps/com.lumovane.desktop.png").string());
    EXPECT_EQ(image_size(hicolor / "128x128@2/apps/com.lumovane.desktop.png"), std::make_pair(256, 256));
    EXPECT_EQ(image_size(hicolor / "scalable/apps/com.lumovane.desktop.svg"), std::make_pair(512, 512));

}

// The committed icons are what scripts/make-app-icons draws from its one
// drawing: none was edited by hand or left behind by a change of the drawing.
TEST(InstallTree, CommittedIconsAreWhatTheDrawingMakes) {
    ShellProcess shell("app-icons");
    const fs::path source(LUMOVANE_SOURCE_DIR);
    const fs::path drawn = shell.root() / "drawn";
    ASSERT_TRUE(run_command({"python3", (source / "scripts/make-app-icons").string(), drawn.string()}));
    std::vector<std::string> icons{"assets/icons/app-icon-standard.png", "assets/icons/app-icon-pro.png",
                                   "packaging/icons/hicolor/scalable/apps/com.lumovane.desktop.svg"};
    for (int size : kIconSizes)
        icons.push_back("packaging/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                        "/apps/com.lumovane.desktop.png");
    icons.push_back("assets/icons/lumovane-tray-symbolic.svg");
    for (int size : {16, 22, 24, 32, 48, 64, 256})
        icons.push_back("assets/icons/lumovane-tray-" + std::to_string(size) + ".png");
    for (const auto& icon : icons) {
        ASSERT_TRUE(fs::exists(drawn / icon)) << icon;
        EXPECT_EQ(read_file(source / icon), read_file(drawn / icon)) << icon;
    }
}

// The shell installed under a prefix with a blank in it, started through
// its link: it runs the installed runtime, its windows carry the entry's
// class, start at login names the link, and the entry launched as a desktop
// launches it (GIO) hands a lumovane: link to the running shell.
TEST(InstallTree, InstalledShellRunsThroughItsLinkAndTakesLinksFromItsEntry) {
    ShellProcess shell("installed-shell");
    const fs::path prefix = shell.root() / "Lumo vane";
    ASSERT_TRUE(install_build(prefix));
    const fs::path link = prefix / "bin/lumovane-desktop";
    const fs::path entry = prefix / "share/applications" / kEntryId;
    EXPECT_EQ(exec_arguments(entry), (std::vector<std::string>{link.string(), "%u"}));

    PageCalls page(shell, {"[['plugin:autostart|enable', {}]]"});
    shell.set_program(link);
    const pid_t pid = shell.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(shell.wait_for_phase("runtime_page_finished", kStartLimit)) << shell.err();
    EXPECT_EQ(runtime_executable(pid), prefix / "lib/lumovane-desktop/desktop-release/bin/lumovane_desktop");
    ASSERT_TRUE(wait_viewable("Lumovane", kEventLimit));
    EXPECT_EQ(window_class("Lumovane"), entry_value(entry, "StartupWMClass"));

    auto enabled = page.report(0, kStartLimit);
    ASSERT_TRUE(enabled) << shell.err();
    EXPECT_EQ(compact(enabled->get("results")), R"([{"ok":true,"value":null}])");
    const fs::path autostart = shell.root() / "config/autostart/Lumovane.desktop";
    EXPECT_EQ(exec_arguments(autostart), (std::vector<std::string>{link.string(), "--lumovane-autostart"}));

    platform::GRef<GDesktopAppInfo> app =
        platform::GRef<GDesktopAppInfo>::adopt(g_desktop_app_info_new_from_filename(entry.c_str()));
    ASSERT_TRUE(app);
    GList uris{const_cast<char*>(kCallbackUrl), nullptr, nullptr};
    GPid launched = 0;
    platform::GErrorPtr error;
    ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager(
        app.get(), &uris, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
        nullptr,
        [](GDesktopAppInfo*, GPid child, gpointer out) { *static_cast<GPid*>(out) = child; }, &launched,
        platform::GErrorOut(error)))
        << platform::error_text(error);
    ASSERT_GT(launched, 0);
    int status = 0;
    ASSERT_EQ(waitpid(launched, &status, 0), launched);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second launch hands over and ends";
    EXPECT_TRUE(shell.wait_for_output(kCallbackReached, kStartLimit)) << shell.err();
}

// scripts/install and scripts/uninstall as a user runs them, in a prefix that
// already holds another program's entry and icon index, with a handler list
// naming another program. The uninstall also takes back the start at login
// that the installed shell set up.
TEST(InstallScripts, InstallTakesTheSchemeAndUninstallLeavesThePrefixAsItWas) {
    ShellProcess shell("install-scripts");
    const fs::path prefix = shell.root() / "prefix";
    const fs::path config = shell.root() / "config";
    // The test's own tools see the shell's homes; the desktop finds entries
    // in the prefix as it would in ~/.local/share.
    setenv("HOME", (shell.root() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (shell.root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_DIRS", (prefix.string() + "/share:/usr/share").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");

    write_file(prefix / "bin/other-tool", "#!/bin/sh\n");
    write_file(prefix / "share/applications/other.desktop",
               "[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool %u\n"
               "MimeType=x-scheme-handler/other;\n");
    ASSERT_TRUE(run_command({"update-desktop-database", (prefix / "share/applications").string()}));
    write_file(prefix / "share/icons/hicolor/index.theme", read_file("/usr/share/icons/hicolor/index.theme"));
    write_file(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/other=other.desktop\n");
    write_file(config / "autostart/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=other-tool\n");
    const auto prefix_before = snapshot(prefix);
    const auto config_before = snapshot(config);

    const std::string scripts = std::string(LUMOVANE_SOURCE_DIR) + "/scripts/";
    const std::vector<std::string> install{scripts + "install", "--prefix", prefix.string(), "--build-dir",
                                           LUMOVANE_BINARY_DIR};
    ASSERT_TRUE(run_command(install));
    const fs::path manifest = prefix / "share/lumovane-desktop/install-manifest.txt";
    const std::string first_manifest = read_file(manifest);
    ASSERT_TRUE(run_command(install)) << "a second install updates the first";
    EXPECT_EQ(read_file(manifest), first_manifest);

    EXPECT_EQ(run_command({"xdg-mime", "query", "default", "x-scheme-handler/lumovane"}), kEntryId);
    EXPECT_EQ(run_command({"xdg-mime", "query", "default", "x-scheme-handler/other"}), "other.desktop");
    EXPECT_NE(read_file(prefix / "share/applications/mimeinfo.cache").find("x-scheme-handler/lumovane=" +
                                                                            std::string(kEntryId)),
              std::string::npos);
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/icon-theme.cache"));

    PageCalls page(shell, {"[['plugin:autostart|enable', {}]]"});
    shell.set_program(prefix / "bin/lumovane-desktop");
    const pid_t pid = shell.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(page.report(0, kStartLimit)) << shell.err();
    EXPECT_TRUE(fs::exists(config / "autostart/Lumovane.desktop"));
    // The desktop's own opener, as a browser hands the sign-in back.
    EXPECT_TRUE(run_command({"xdg-open", kCallbackUrl}));
    EXPECT_TRUE(shell.wait_for_output(kCallbackReached, kStartLimit)) << shell.err();
    shell.kill_now();
    ASSERT_TRUE(shell.wait_exit(kEventLimit, pid).has_value());

    const std::vector<std::string> uninstall{scripts + "uninstall", "--prefix", prefix.string()};
    ASSERT_TRUE(run_command(uninstall));
    EXPECT_EQ(differences(prefix_before, snapshot(prefix)), std::vector<std::string>{});
    EXPECT_EQ(differences(config_before, snapshot(config)), std::vector<std::string>{});
    EXPECT_EQ(run_command({"xdg-mime", "query", "default", "x-scheme-handler/lumovane"}), "");
    ASSERT_TRUE(run_command(uninstall)) << "a second uninstall finds nothing to do";
    EXPECT_EQ(differences(prefix_before, snapshot(prefix)), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumovane::testing
