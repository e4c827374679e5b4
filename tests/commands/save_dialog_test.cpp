// The real save dialog under Xvfb: a worker asks for it, the main thread
// shows the toolkit's file chooser (no portal runs here), and the worker gets
// what the user chose there; a dialog left open past the bound is withdrawn.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/async/main_thread.h"
#include "platform/core/glib_ptr.h"
#include "platform/shell/dialog.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/toplevels.h"

namespace fs = std::filesystem;
using namespace platform::shell;

namespace {

GtkWidget* visible_chooser() { return test_support::visible_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); }

// A home of the test's own, with a Downloads folder named in its XDG user
// directories; set before the toolkit (and GLib's caches) first look.
void make_home(const fs::path& home) {
    fs::create_directories(home / ".config");
    fs::create_directories(home / "Downloads");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
}

class SaveDialogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        make_home(home_.path());
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        if (!platform::async::MainThread::is_attached()) platform::async::MainThread::attach();
    }

    void ask(SaveDialogOptions options, std::chrono::milliseconds bound) {
        done_ = false;
        worker_ = std::thread([this, options, bound] {
            answer_.emplace(save_file_dialog_blocking(options, bound));
            done_ = true;
        });
    }
    SaveDialogAnswer wait() {
        EXPECT_TRUE(test_support::pump_until([this] { return done_.load(); }, std::chrono::seconds(45)));
        worker_.join();
        return *answer_;
    }

    std::thread worker_;
    std::atomic<bool> done_{false};
    std::optional<SaveDialogAnswer> answer_;
    static test_support::TempDir home_;
};

test_support::TempDir SaveDialogTest::home_;

// The dialog is titled in the toolkit's own words, in its language and
// without the label's mnemonic.
TEST_F(SaveDialogTest, TitleIsTheToolkitsSaveAsInItsLanguage) {
    struct Case {
        const char* language;
        const char* title;
    } cases[] = {
        {"", "Save As"},
        {"de", "Speichern unter"},
        {"ja", "名前を付けて保存"},
        {"fr", "Enregistrer sous"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        setenv("LANGUAGE", c.language, 1);
        setlocale(LC_MESSAGES, "");  // the catalogue forgets what it looked up
        ask({}, std::chrono::seconds(20));
        GtkWidget* chooser = nullptr;
        ASSERT_TRUE(test_support::pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), c.title);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(wait().ok());
    }
    unsetenv("LANGUAGE");
    setlocale(LC_MESSAGES, "");
}

// The dialog opens in a folder the user knows: the one asked for, else
// Downloads, else home; never the process's working directory.
TEST_F(SaveDialogTest, StartFolder) {
    const test_support::TempDir cwd;
    const test_support::TempDir last;
    const fs::path previous_cwd = fs::current_path();
    fs::current_path(cwd.path());
    struct Case {
        const char* name;
        std::optional<fs::path> start_folder;
        bool downloads_exist;
        fs::path expected;
    } cases[] = {
        {"no folder asked", std::nullopt, true, home_.path() / "Downloads"},
        {"an existing folder", last.path(), true, last.path()},
        {"a folder that went away", home_.path() / "gone", true, home_.path() / "Downloads"},
        {"no Downloads folder", std::nullopt, false, home_.path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.downloads_exist) fs::remove(home_.path() / "Downloads");
        SaveDialogOptions options;
        options.suggested_name = "report.csv";
        options.start_folder = c.start_folder;
        EXPECT_EQ(save_dialog_start_folder(options), c.expected);
        ask(options, std::chrono::seconds(20));
        GtkWidget* chooser = nullptr;
        ASSERT_TRUE(test_support::pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
        EXPECT_STRNE(gtk_window_get_title(GTK_WINDOW(chooser)), g_get_prgname());
        // The chooser reports its folder once it has started loading it.
        std::string folder;
        test_support::pump_until([&] {
            folder = platform::take_gchar(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
            return !folder.empty();
        });
        EXPECT_EQ(folder, c.expected.string());
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        auto answer = wait();
        ASSERT_TRUE(answer.ok()) << answer.error();
        if (!c.downloads_exist) fs::create_directories(home_.path() / "Downloads");
    }
    fs::current_path(previous_cwd);
}

TEST_F(SaveDialogTest, TheChosenFileReachesTheWorker) {
    const test_support::TempDir dir;
    ask({std::nullopt, "report.csv", {{"Lumovane export", {"csv"}}}}, std::chrono::seconds(20));
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(test_support::pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    EXPECT_EQ(platform::take_gchar(gtk_file_chooser_get_current_name(files)), "report.csv");
    GtkFileFilter* filter = gtk_file_chooser_get_filter(files);
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Lumovane export");
    EXPECT_EQ(gtk_file_chooser_get_action(files), GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_current_folder(files, dir.path().c_str());
    test_support::pump_until([] { return false; }, std::chrono::seconds(1));  // let the folder load
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    auto chosen = wait();
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ(**chosen, dir.path() / "report.csv");
}

TEST_F(SaveDialogTest, CancelAndWithdrawal) {
    ask({}, std::chrono::seconds(20));
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(test_support::pump_until([&] { return (chooser = visible_chooser()) != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    auto cancelled = wait();
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_FALSE(cancelled->has_value());

    ask({}, std::chrono::milliseconds(500));
    auto late = wait();
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "save dialog was not answered in time");
    EXPECT_TRUE(test_support::pump_until([] { return visible_chooser() == nullptr; }));
}

}  // namespace
