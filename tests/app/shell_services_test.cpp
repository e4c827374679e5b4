/*
 * Checks how the shell sets up its log, window state, autostart entry and single instance names,
 * and how it answers a second launch. The path tests run in a fixture that redirects the home
 * directories, so the expected paths can be written out and the files land in a temporary
 * directory. Environment and log are shared by the whole process, so the fixture must put both
 * back after each test. The second launch tests need no fixture: one drives the handler with a
 * recorded reopen action, the other the small state that holds launches back until setup is done.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/dirs.h"
#include "src/app/service_settings.h"
#include "src/window/window_state_service.h"
#include "tests/signin/stderr_capture.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using platform::log::Level;

namespace {

using test_support::read_file;

// Points HOME and the XDG base directories into a temporary directory.
class ShellServicesTest : public ::testing::Test {
protected:
    // The old values are saved before anything is changed. With both XDG variables unset, the
    // paths fall back to .config and .local/share under the temporary home.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can
            // unset it again instead of leaving it set to nothing.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        setenv("HOME", (dir_.path() / "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // Runs before the members are destroyed, so the log is reset while the directory with its file
    // still exists.
    void TearDown() override {
        platform::log::reset();
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    test_support::TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A component is matched by its whole name, either alone or followed by "::". So
// "platform_window::events" is held back, while "platform_windows" and "platform_window:x", with a
// single colon, pass as foreign names.
TEST(ShellLogFilter, WindowShellComponentsPassOnlyWarningsAndErrors) {
    struct {
        const char* target;
        bool kept_at_info;
    } cases[] = {
        {"platform_window", false},
        {"platform_window::events", false},
        {"platform_webview", false},
        {"platform_webview::scheme::handler", false},
        {"platform_menu", false},
        {"platform_shell", false},
        {"platform_shell::app", false},
        {"platform_shell_single_instance", false},
        {"platform_shell_window_state::store", false},
        {"platform_windows", true},
        {"platform_window:x", true},
        {"platform_webviewer::x", true},
        {"platformshell", true},
        {"lumovane_desktop::runtime_sidecar", true},
        {"lumovane_desktop::startup_error", true},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(lumovane::filter_shell_log_record(c.target, Level::Info), c.kept_at_info);
        // The filter gives Debug the same answer as Info. It does not apply the general level
        // limit, which is the log's own setting.
        EXPECT_EQ(lumovane::filter_shell_log_record(c.target, Level::Debug), c.kept_at_info);
        EXPECT_TRUE(lumovane::filter_shell_log_record(c.target, Level::Warn));
        EXPECT_TRUE(lumovane::filter_shell_log_record(c.target, Level::Error));
    }
}

TEST_F(ShellServicesTest, LoggingGoesToTheProductLogInTheDataDirectory) {
    auto config = lumovane::shell_log_config();
    EXPECT_EQ(config.directory, dir_.path() / "home/.local/share/com.lumovane.desktop/logs");
    EXPECT_EQ(config.file_name, "Lumovane.log");
    EXPECT_EQ(config.max_bytes, 40000u);
    EXPECT_EQ(config.max_level, Level::Info);

    config.stdout_fd = -1;
    // A fixed clock makes the lines predictable: 1797221016 seconds are 20801 days and 14616
    // seconds after the epoch, which is 04:03:36 UTC on 2026-12-14.
    config.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1797221016)); };
    platform::log::init(config);
    platform::log::info(lumovane::kLogLocalRuntime, "runtime ready");
    // Two records must be missing for different reasons. This one passes the filter but lies below
    // the Info limit, and the window's Info record is within the limit but stopped by the filter.
    platform::log::debug(lumovane::kLogLocalRuntime, "own debug record");
    platform::log::info("platform_window", "window chatter");
    platform::log::warn("platform_window", "window warning");
    platform::log::error(lumovane::kLogStartupError, "failed");
    // The whole file is compared, so an extra line fails the test as much as a missing one.
    EXPECT_EQ(read_file(config.directory / "Lumovane.log"),
              "[2026-12-14][04:03:36][lumovane_desktop::runtime_sidecar][INFO] runtime ready\n"
              "[2026-12-14][04:03:36][platform_window][WARN] window warning\n"
              "[2026-12-14][04:03:36][lumovane_desktop::startup_error][ERROR] failed\n");
}

// The window state is built while XDG_CONFIG_HOME is unset and the autostart entry after it is
// set, so one test covers both ways to find the configuration directory.
TEST_F(ShellServicesTest, ServicesLiveInTheUsersDirectories) {
    auto window_state = lumovane::build_window_state_plugin();
    ASSERT_TRUE(window_state.ok());
    EXPECT_EQ(window_state->file(), dir_.path() / "home/.config/com.lumovane.desktop/.window-state.json");
    // Only the main window's place is remembered, and the label has to match in case as well.
    EXPECT_TRUE(window_state->tracks("main"));
    EXPECT_FALSE(window_state->tracks("tray-panel"));
    EXPECT_FALSE(window_state->tracks("Main"));

    // Has to come before the autostart service is built, whose entry path is expected below this
    // directory.
    setenv("XDG_CONFIG_HOME", (dir_.path() / "xdg-config").c_str(), 1);
    auto autostart = lumovane::build_autostart_plugin();
    ASSERT_TRUE(autostart.ok());
    EXPECT_EQ(autostart->entry_path(), dir_.path() / "xdg-config/autostart/Lumovane.desktop");
    auto exe = platform::dirs::current_exe();
    ASSERT_TRUE(exe.ok());
    // The command is the running program plus the flag by which a later start is known to come
    // from the login. The text ends without a line break.
    EXPECT_EQ(autostart->entry_content(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Lumovane\n"
              "Comment=Lumovanestartup script\nExec=" + exe->string() +
              " --lumovane-autostart\nStartupNotify=false\nTerminal=false");
    // Really writes and removes the entry, which is harmless because its path lies in the
    // temporary directory.
    ASSERT_TRUE(autostart->enable().ok());
    EXPECT_TRUE(autostart->is_enabled());
    ASSERT_TRUE(autostart->disable().ok());
    EXPECT_FALSE(autostart->is_enabled());

    // A second process finds the first over D-Bus by these names, so they have to stay the same in
    // both. The bus name is written with dots, the object path with slashes.
    auto names = lumovane::single_instance_names();
    EXPECT_EQ(names.bus_name, "com.lumovane.desktop.SingleInstance");
    EXPECT_EQ(names.object_path, "/com/lumovane/desktop/SingleInstance");
    EXPECT_EQ(names.interface_name, "org.SingleInstance.DBus");
    EXPECT_EQ(names.method, "ExecuteCallback");

    EXPECT_TRUE(lumovane::is_main_window_label("main"));
    EXPECT_FALSE(lumovane::is_main_window_label("main "));
    EXPECT_FALSE(lumovane::is_main_window_label(""));
}

// A link is passed on only when it is the sole argument after the program: with a further "x" the
// launch just reopens the window. The exact autostart flag, in any position tried here, suppresses
// both the link and the reopening.
TEST(SecondLaunch, DeepLinkFirstThenReopenUnlessStartedAtLogin) {
    auto deep_links = std::make_shared<platform::services::DeepLinks>(std::vector<std::string>{"lumovane"});
    std::vector<std::string> calls;
    // Links and reopenings go to one list, which shows that the link is delivered first. The
    // payload is the text of a JSON array, even for a single link.
    deep_links->listen([&](std::string_view, const std::string& payload) { calls.push_back("link " + payload); });
    platform::Status reopen_result = platform::ok_status();
    // The action reads reopen_result by reference, so the failure set further down reaches this
    // same handler.
    auto handler = lumovane::make_second_launch_handler(deep_links, [&] {
        calls.push_back("reopen");
        return reopen_result;
    });
    struct {
        std::vector<std::string> args;
        std::vector<std::string> calls;
    } cases[] = {
        {{"app", "lumovane://auth/callback?code=1"}, {R"(link ["lumovane://auth/callback?code=1"])", "reopen"}},
        {{"app", "lumovane://auth/callback?code=1", "x"}, {"reopen"}},
        {{"app"}, {"reopen"}},
        {{"app", "--lumovane-autostart"}, {}},
        {{"--lumovane-autostart"}, {}},
        {{"app", "lumovane://a", "--lumovane-autostart"}, {}},
        {{"app", "--LUMOVANE-AUTOSTART"}, {"reopen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The handler is shared by all cases, so the entries of the previous one must go first.
        calls.clear();
        handler(c.args, "/");
        EXPECT_EQ(calls, c.calls);
    }

    // A failed reopening is reported on stderr with its cause, and the handler itself returns
    // normally.
    reopen_result = platform::make_error("window is gone");
    StderrCapture capture;
    handler({"app"}, "/");
    EXPECT_EQ(capture.take(), "failed to focus existing Lumovane window for second launch: window is gone\n");
}

// A second launch before the setup step is owed, not answered: once the
// step is done it is answered once, and every later launch at once.
TEST(SecondLaunch, LaunchesBeforeTheSetupStepAreOwedUntilItIsDone) {
    // While setup is running, defer returns true to say that the launch is held back. The two
    // launches here lead to a single true from setup_done, and from then on defer returns false,
    // which tells the caller to answer at once.
    lumovane::EarlySecondLaunches early;
    EXPECT_TRUE(early.defer());
    EXPECT_TRUE(early.defer());
    EXPECT_TRUE(early.setup_done());
    EXPECT_FALSE(early.defer());
    EXPECT_FALSE(early.setup_done());

    // With nothing owed, setup_done returns false but still ends the holding back, so the next
    // defer is refused.
    lumovane::EarlySecondLaunches none;
    EXPECT_FALSE(none.setup_done());
    EXPECT_FALSE(none.defer());
}

}  // namespace
