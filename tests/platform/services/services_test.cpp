#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/process/child_process.h"
#include "platform/services/autostart.h"
#include "platform/services/deep_links.h"
#include "platform/services/single_instance.h"
#include "platform/services/window_state.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace platform::services;

namespace {

using test_support::read_file;

bool desktop_file_valid(const fs::path& file) {
    auto exit = platform::process::run_program({"desktop-file-validate", file.string()});
    return exit.ok() && exit->success();
}

TEST(SingleInstanceNames, ObjectPathFollowsTheBusName) {
    EXPECT_EQ(object_path_for_bus_name("com.lumovane.desktop.SingleInstance"),
              "/com/lumovane/desktop/SingleInstance");
    EXPECT_EQ(object_path_for_bus_name("org.my-app.Single-Instance"), "/org/my_app/Single_Instance");
}

TEST(DeepLinks, OnlyASingleArgumentOfOurSchemeCarriesALink) {
    DeepLinks links({"lumovane"});
    struct {
        std::vector<std::string> args;
        std::optional<std::string> link;
    } cases[] = {
        {{"/usr/bin/app", "lumovane://auth/callback?code=1&state=2"},
         "lumovane://auth/callback?code=1&state=2"},
        {{"/usr/bin/app", "LUMOVANE://auth/callback"}, "lumovane://auth/callback"},
        {{"/usr/bin/app"}, std::nullopt},
        {{"/usr/bin/app", "lumovane://auth/callback", "x"}, std::nullopt},
        {{"/usr/bin/app", "x", "lumovane://auth/callback"}, std::nullopt},
        {{"/usr/bin/app", "https://example.com/"}, std::nullopt},
        {{"/usr/bin/app", "--lumovane-autostart"}, std::nullopt},
        {{"/usr/bin/app", "lumovane"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(links.deep_link_in(c.args), c.link);
    }
}

// Over the limit, an argument is never parsed; only one that begins with a
// scheme of ours counts as a link too long, any other is just an argument.
TEST(DeepLinks, OnlyALinkOfOursOverTheLimitIsTooLong) {
    DeepLinks links({"lumovane"}, 40);
    const std::string tail(40, 'a');
    const struct {
        std::vector<std::string> args;
        bool too_long;
    } cases[] = {
        {{"app", "lumovane://auth/callback?code=" + tail}, true},
        {{"app", "LUMOVANE:" + tail}, true},
        {{"app", "\t lumovane:" + tail}, true},
        {{"app", "x" + tail}, false},
        {{"app", "https://example.com/?q=" + tail}, false},
        {{"app", "lumovanex:" + tail}, false},
        {{"app", "lumovane://auth/callback?code=" + tail, "x"}, false},
        {{"app", "lumovane://auth/callback?code=1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(links.too_long(c.args), c.too_long);
        if (c.args.size() == 2 && c.args[1].size() > 40) {
            EXPECT_EQ(links.deep_link_in(c.args), std::nullopt);
        }
    }
    EXPECT_EQ(links.deep_link_in({"app", "lumovane://auth/callback?code=1"}), "lumovane://auth/callback?code=1");
}

TEST(DeepLinks, TakenLinkBecomesCurrentAndIsAnnounced) {
    DeepLinks links({"lumovane"});
    std::vector<std::string> events;
    EXPECT_TRUE(links.take_arguments({"app", "lumovane://first"}));
    EXPECT_EQ(links.current(), std::vector<std::string>{"lumovane://first"});  // before any listener

    links.listen([&](std::string_view event, const std::string& payload) {
        events.push_back(std::string(event) + " " + payload);
        EXPECT_EQ(links.current().size(), 1u);  // the lock is not held here
    });
    EXPECT_FALSE(links.take_arguments({"app"}));
    EXPECT_FALSE(links.take_arguments({"app", "lumovane://x", "y"}));
    EXPECT_EQ(links.current(), std::vector<std::string>{"lumovane://first"});
    EXPECT_TRUE(links.take_arguments({"app", "lumovane://auth/callback?q=\"1\""}));
    EXPECT_EQ(links.current(), std::vector<std::string>{"lumovane://auth/callback?q=%221%22"});
    EXPECT_EQ(events, std::vector<std::string>{
                          R"(deep-link://new-url ["lumovane://auth/callback?q=%221%22"])"});

    DeepLinks none({"lumovane"});
    EXPECT_TRUE(none.current().empty());
}

TEST(WindowState, SavesAndRestoresTrackedWindowsOnly) {
    const test_support::TempDir dir;
    fs::path file = dir.path() / "config" / ".window-state.json";
    WindowStateStore store(file, [](std::string_view label) { return label == "main"; });

    EXPECT_EQ(store.load("main"), std::nullopt);
    ASSERT_TRUE(store.save("main", {-20, 40, 1280, 800}).ok());
    ASSERT_TRUE(store.save("tray-panel", {1, 2, 3, 4}).ok());
    EXPECT_EQ(store.load("main"), (WindowGeometry{-20, 40, 1280, 800}));
    EXPECT_EQ(store.load("tray-panel"), std::nullopt);
    EXPECT_EQ(read_file(file), R"({"main":{"height":800,"width":1280,"x":-20,"y":40}})");

    // Another window's entry left by someone else survives a save.
    std::ofstream(file) << R"({"other":{"x":1},"main":{"x":0,"y":0,"width":10,"height":10}})";
    ASSERT_TRUE(store.save("main", {5, 6, 700, 500}).ok());
    EXPECT_EQ(read_file(file), R"({"main":{"height":500,"width":700,"x":5,"y":6},"other":{"x":1}})");

    struct {
        const char* content;
    } unusable[] = {
        {"not json"},
        {"[1,2]"},
        {R"({"main":{"x":0,"y":0,"width":0,"height":10}})"},
        {R"({"main":{"x":0,"y":0,"width":10}})"},
        {R"({"main":{"x":0,"y":0,"width":10,"height":1e3}})"},
        {R"({"main":{"x":99999999999,"y":0,"width":10,"height":10}})"},
    };
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.content);
        std::ofstream(file, std::ios::trunc) << c.content;
        EXPECT_EQ(store.load("main"), std::nullopt);
    }
    // An unreadable file is replaced by the next save.
    ASSERT_TRUE(store.save("main", {1, 2, 300, 200}).ok());
    EXPECT_EQ(store.load("main"), (WindowGeometry{1, 2, 300, 200}));
}

// A file far larger than any state is ignored, said in one line, and
// replaced by the next save.
TEST(WindowState, AnOversizedFileIsIgnoredWithOneLine) {
    const test_support::TempDir dir;
    fs::path file = dir.path() / ".window-state.json";
    WindowStateStore store(file, [](std::string_view label) { return label == "main"; });
    const std::string entry = R"({"main":{"height":800,"width":1280,"x":10,"y":20}})";
    // Valid JSON all the way: only its size is wrong.
    std::ofstream(file) << entry << std::string(kMaxWindowStateBytes, ' ');
    ::testing::internal::CaptureStderr();
    const auto first = store.load("main");
    const auto second = store.load("main");
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, std::nullopt);
    EXPECT_EQ(second, std::nullopt);
    EXPECT_EQ(said, "the window state " + file.string() + " is ignored: larger than " +
                        std::to_string(kMaxWindowStateBytes) + " bytes\n");

    ASSERT_TRUE(store.save("main", {1, 2, 300, 200}).ok());
    EXPECT_EQ(store.load("main"), (WindowGeometry{1, 2, 300, 200}));

    // At the bound it is read.
    std::ofstream(file, std::ios::trunc) << entry << std::string(kMaxWindowStateBytes - entry.size(), ' ');
    EXPECT_EQ(store.load("main"), (WindowGeometry{10, 20, 1280, 800}));
}

TEST(Autostart, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct {
        const char* argument;
        const char* expected;
    } cases[] = {
        {"/usr/bin/lumovane-desktop", "/usr/bin/lumovane-desktop"},
        {"--lumovane-autostart", "--lumovane-autostart"},
        {"/opt/My Apps/app", R"("/opt/My Apps/app")"},
        {"/opt/a\"b/app", R"("/opt/a\\"b/app")"},
        {"/opt/a\\b/app", R"("/opt/a\\\\b/app")"},
        {"/opt/100%/app", "/opt/100%%/app"},
        {"/opt/$HOME/app", R"("/opt/\\$HOME/app")"},
        {"/opt/it's/app", R"("/opt/it's/app")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop_exec_argument(c.argument), c.expected) << c.argument;
    }
}

TEST(Autostart, EnableWritesAValidEntryAndDisableRemovesIt) {
    const test_support::TempDir dir;
    const char* programs[] = {"/usr/bin/lumovane-desktop", "/opt/My Apps/it's \"x\"\\100%/lumovane"};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        Autostart autostart("Lumovane", {"--lumovane-autostart"}, program, dir.path() / "autostart");
        EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "Lumovane.desktop");
        EXPECT_FALSE(autostart.is_enabled());
        ASSERT_TRUE(autostart.enable().ok());
        EXPECT_TRUE(autostart.is_enabled());
        std::string content = read_file(autostart.entry_path());
        EXPECT_EQ(content, autostart.entry_content());
        EXPECT_TRUE(desktop_file_valid(autostart.entry_path()));

        // The Exec line parses back to the program and the one argument.
        platform::GKeyFilePtr key_file(g_key_file_new());
        ASSERT_TRUE(g_key_file_load_from_file(key_file.get(), autostart.entry_path().c_str(),
                                              G_KEY_FILE_NONE, nullptr));
        std::string exec =
            platform::take_gchar(g_key_file_get_string(key_file.get(), "Desktop Entry", "Exec", nullptr));
        for (size_t at = 0; (at = exec.find("%%", at)) != std::string::npos; ++at) exec.erase(at, 1);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec.c_str(), &argc, &argv, nullptr));
        platform::GStrvPtr owned(argv);
        ASSERT_EQ(argc, 2);
        EXPECT_STREQ(argv[0], program);
        EXPECT_STREQ(argv[1], "--lumovane-autostart");

        ASSERT_TRUE(autostart.disable().ok());
        EXPECT_FALSE(autostart.is_enabled());
        EXPECT_TRUE(autostart.disable().ok());  // nothing to remove
    }
}

// Start at login names the bin link of an install tree, and only a link
// that leads to the running executable.
TEST(Autostart, LaunchPathIsTheInstallsBinLinkWhenItLeadsToTheExecutable) {
    const test_support::TempDir dir;
    const fs::path exe = dir.path() / "lib/lumovane-desktop/lumovane-desktop";
    const fs::path link = dir.path() / "bin/lumovane-desktop";
    auto lay = [&](const fs::path& file) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "program";
    };
    auto link_to = [&](const fs::path& target) {
        fs::create_directories(link.parent_path());
        fs::create_symlink(target, link);
    };
    struct {
        const char* name;
        std::function<void()> layout;
        fs::path executable;
        fs::path expected;
    } cases[] = {
        {"relative link", [&] { link_to("../lib/lumovane-desktop/lumovane-desktop"); }, exe, link},
        {"absolute link", [&] { link_to(exe); }, exe, link},
        {"link to another program",
         [&] {
             lay(dir.path() / "lib/other/lumovane-desktop");
             link_to("../lib/other/lumovane-desktop");
         },
         exe, exe},
        {"dangling link", [&] { link_to("../lib/gone/lumovane-desktop"); }, exe, exe},
        {"a copy, not a link", [&] { lay(link); }, exe, exe},
        {"no bin folder", [] {}, exe, exe},
        {"not under lib",
         [&] {
             lay(dir.path() / "opt/lumovane-desktop/lumovane-desktop");
             link_to("../opt/lumovane-desktop/lumovane-desktop");
         },
         dir.path() / "opt/lumovane-desktop/lumovane-desktop", dir.path() / "opt/lumovane-desktop/lumovane-desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path());
        lay(exe);
        c.layout();
        EXPECT_EQ(launch_path(c.executable), c.expected);
    }
}

TEST(Packaging, DesktopEntryHandlesTheSchemeAndPassesTheUrl) {
    fs::path entry = fs::path(LUMOVANE_SOURCE_DIR) / "packaging" / "com.lumovane.desktop.desktop";
    EXPECT_TRUE(desktop_file_valid(entry));
    platform::GKeyFilePtr key_file(g_key_file_new());
    ASSERT_TRUE(g_key_file_load_from_file(key_file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr));
    auto value = [&](const char* key) {
        return platform::take_gchar(g_key_file_get_string(key_file.get(), "Desktop Entry", key, nullptr));
    };
    EXPECT_EQ(value("MimeType"), "x-scheme-handler/lumovane;");
    std::string exec = value("Exec");
    EXPECT_EQ(exec.substr(exec.size() - 3), " %u");
}

}  // namespace
