// Export to a file without a display: the suggested name and its filter,
// the replacing write, and the command's way through the save dialog (the
// dialog's run replaced through its test seam; the main thread is this one).

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "context/app_identity.h"
#include "platform/async/main_thread.h"
#include "platform/core/dirs.h"
#include "src/access/caller_guards.h"
#include "src/commands/export_file.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"

namespace fs = std::filesystem;
using namespace lumovane;

namespace {

using test_support::read_file;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `fn` on a thread of its own while this thread serves the main loop,
// as a worker task waits for main-thread work; its value.
template <typename F>
auto on_worker(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        out.emplace(fn());
        done = true;
    });
    EXPECT_TRUE(test_support::pump_until([&] { return done.load(); }, std::chrono::seconds(20)));
    worker.join();
    return std::move(*out);
}

using test_support::TempDir;

TEST(ExportFileName, SuggestedNameAndFilter) {
    struct {
        std::string filename;
        std::string suggested;
        std::optional<std::string> filter_extension;
    } cases[] = {
        {"report.json", "report.json", "json"},
        {"  ../exports/report.csv  ", "report.csv", "csv"},
        {"exports/ x.txt", " x.txt", "txt"},
        {"exports/", "exports", std::nullopt},
        {"exports/.", "exports", std::nullopt},
        {"notes", "notes", std::nullopt},
        {".env", ".env", std::nullopt},
        {"archive.", "archive.", std::nullopt},
        {"..env", "..env", "env"},
        {"", "lumovane-export.txt", "txt"},
        {"   ", "lumovane-export.txt", "txt"},
        {"/", "lumovane-export.txt", "txt"},
        {".", "lumovane-export.txt", "txt"},
        {"..", "lumovane-export.txt", "txt"},
        {"exports/..", "lumovane-export.txt", "txt"},
        {"\x01\x1f\x7f", "lumovane-export.txt", "txt"},
        {"a\nb.txt", "ab.txt", "txt"},
        {"a\xc2\x85\x62.TXT", "ab.TXT", "TXT"},       // U+0085 is a control character
        {"\xe3\x80\x80report.md\xe2\x80\x83", "report.md", "md"},  // Unicode blanks trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        std::string suggested = default_export_file_name(c.filename);
        EXPECT_EQ(suggested, c.suggested);
        auto filters = export_filters(suggested, Locale::En);
        if (!c.filter_extension) {
            EXPECT_TRUE(filters.empty());
            continue;
        }
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].name, "Lumovane export");
        EXPECT_EQ(filters[0].extensions, std::vector<std::string>{*c.filter_extension});
    }
}

TEST(ExportFileName, FilterNamePerLocale) {
    struct {
        Locale locale;
        std::string_view name;
    } cases[] = {
        {Locale::En, "Lumovane export"},          {Locale::Zh, "Lumovane 导出文件"},
        {Locale::Ja, "Lumovane エクスポート"},      {Locale::Ko, "Lumovane 내보내기"},
        {Locale::De, "Lumovane-Export"},          {Locale::Es, "Exportación de Lumovane"},
        {Locale::PtBr, "Exportação do Lumovane"}, {Locale::Fr, "Export Lumovane"},
        {Locale::It, "Esportazione Lumovane"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_filter_name(c.locale), c.name);
}

TEST(ExportFileWrite, CreatesReplacesAndKeepsTheOldFileOnFailure) {
    TempDir dir;
    const fs::path target = dir.path() / "out.txt";

    // A new file: exact bytes, no line ending added, mode from the creation mask.
    mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_export_file_blocking(target, "a\r\nb\xef\xbb\xbf"));
    ::umask(old_mask);
    EXPECT_EQ(read_file(target), "a\r\nb\xef\xbb\xbf");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // A longer old file is replaced whole, its mode kept; an empty text gives an empty file.
    write_file(target, std::string(10000, 'x'));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_export_file_blocking(target, "short"));
    EXPECT_EQ(read_file(target), "short");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_export_file_blocking(target, ""));
    EXPECT_EQ(fs::file_size(target), 0u);

    // Through a symbolic link the file it points to is replaced, the link stays.
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(target, link);
    ASSERT_TRUE(write_export_file_blocking(link, "via link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(target), "via link");

    // A failing write leaves the old file whole and no temporary file behind.
    if (::geteuid() != 0) {
        fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
        auto denied = write_export_file_blocking(target, "new content");
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
        fs::permissions(dir.path(), fs::perms::owner_all);
        EXPECT_EQ(read_file(target), "via link");
    }
    // A write cut short part-way (the file size limit) leaves the old file
    // whole, as a full disk would.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto cut = write_export_file_blocking(target, std::string(100000, 'y'));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, saved_handler);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error(), "File too large (os error 27)");
        EXPECT_EQ(read_file(target), "via link");
    }
    auto missing = write_export_file_blocking(dir.path() / "no-such-dir" / "x.txt", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    const fs::path as_directory = dir.path() / "sub";
    fs::create_directory(as_directory);
    EXPECT_FALSE(write_export_file_blocking(as_directory, "x"));
    EXPECT_TRUE(fs::is_directory(as_directory));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        ++entries;
    }
    EXPECT_EQ(entries, 3u);  // out.txt, link.txt, sub
}

// The command with the dialog replaced: what the dialog is asked for, and
// what each of its answers leads to.
class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_data_home_ = std::getenv("XDG_DATA_HOME") ? std::optional<std::string>(std::getenv("XDG_DATA_HOME"))
                                                        : std::nullopt;
        setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
        if (!platform::async::MainThread::is_attached()) platform::async::MainThread::attach();
    }
    void TearDown() override {
        platform::shell::set_save_dialog_runner_for_testing({});
        if (saved_data_home_) setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }

    // Checks the caller by the command's rule, then runs the command on a
    // worker, as the dispatcher does, while this thread serves the main loop.
    platform::Result<platform::json::Value> run(const std::string& label, const std::string& filename,
                                                const std::string& data) {
        if (auto allowed = require_main_window_for_export({label, "http://127.0.0.1:4000/"}); !allowed)
            return platform::make_error(allowed.error());
        return on_worker([&] { return save_export(last_folder_, std::nullopt, filename, data).get(); });
    }

    void answer_with(platform::shell::SaveDialogAnswer answer) {
        platform::shell::set_save_dialog_runner_for_testing(
            [this, answer](const platform::shell::SaveDialogOptions& options,
                           std::function<void(platform::shell::SaveDialogAnswer)> reply) {
                EXPECT_TRUE(platform::async::MainThread::is_current());
                asked_ = options;
                // Answered from a later turn of the loop, as a real dialog is.
                platform::async::MainThread::post([reply, answer] { reply(answer); });
            });
    }

    TempDir dir_;
    std::optional<std::string> saved_data_home_;
    std::optional<platform::shell::SaveDialogOptions> asked_;
    ExportFolder last_folder_;
};

TEST_F(ExportCommandTest, ChosenFileIsWrittenCancelWritesNothing) {
    const fs::path chosen = dir_.path() / "chosen.csv";
    write_file(chosen, "old content that is longer");
    answer_with(std::optional<fs::path>(chosen));
    auto written = run("main", "  ../exports/report.csv  ", "a,b\n1,2\n");
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, platform::json::Value(true));
    EXPECT_EQ(read_file(chosen), "a,b\n1,2\n");
    ASSERT_TRUE(asked_);
    EXPECT_EQ(asked_->suggested_name, "report.csv");
    EXPECT_FALSE(asked_->parent);
    ASSERT_EQ(asked_->filters.size(), 1u);
    EXPECT_EQ(asked_->filters[0].name, "Lumovane export");  // no settings file: English
    EXPECT_EQ(asked_->filters[0].extensions, std::vector<std::string>{"csv"});

    answer_with(std::optional<fs::path>{});
    auto cancelled = run("main", "notes", "ignored");
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_EQ(*cancelled, platform::json::Value(false));
    EXPECT_TRUE(asked_->filters.empty());
    EXPECT_EQ(read_file(chosen), "a,b\n1,2\n");

    answer_with(platform::make_error("the chosen file is not a local path: sftp://host/x"));
    auto refused = run("main", "x.txt", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the chosen file is not a local path: sftp://host/x");

    answer_with(std::optional<fs::path>(dir_.path() / "missing" / "x.txt"));
    auto failed = run("main", "x.txt", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

// The next dialog opens where the last export of this run went; a cancelled
// or failed export leaves that folder as it was.
TEST_F(ExportCommandTest, NextDialogOpensInTheLastExportsFolder) {
    const fs::path first = dir_.path() / "first";
    const fs::path second = dir_.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    answer_with(std::optional<fs::path>(first / "a.csv"));
    ASSERT_TRUE(run("main", "a.csv", "1").ok());
    EXPECT_FALSE(asked_->start_folder) << "the run's first dialog opens where the dialog service chooses";
    answer_with(std::optional<fs::path>(second / "b.csv"));
    ASSERT_TRUE(run("main", "b.csv", "2").ok());
    EXPECT_EQ(asked_->start_folder, std::optional<fs::path>(first));
    EXPECT_TRUE(asked_->title.empty()) << "the dialog service's own title";

    answer_with(std::optional<fs::path>{});
    ASSERT_TRUE(run("main", "c.csv", "3").ok());
    EXPECT_EQ(asked_->start_folder, std::optional<fs::path>(second));
    answer_with(std::optional<fs::path>(dir_.path() / "missing" / "d.csv"));
    ASSERT_FALSE(run("main", "d.csv", "4").ok());
    EXPECT_EQ(asked_->start_folder, std::optional<fs::path>(second));
    answer_with(std::optional<fs::path>{});
    ASSERT_TRUE(run("main", "e.csv", "5").ok());
    EXPECT_EQ(asked_->start_folder, std::optional<fs::path>(second));
}

TEST_F(ExportCommandTest, FilterFollowsTheSettingsLocale) {
    answer_with(std::optional<fs::path>{});
    auto data_dir = platform::dirs::app_data_dir(kAppIdentifier);
    ASSERT_TRUE(data_dir.ok());
    DesktopRuntimeConfig config;
    config.locale = Locale::Fr;
    ASSERT_TRUE(save_desktop_runtime_config(*data_dir, config));
    ASSERT_TRUE(run("main", "a.txt", "").ok());
    ASSERT_EQ(asked_->filters.size(), 1u);
    EXPECT_EQ(asked_->filters[0].name, "Export Lumovane");

    write_file(*data_dir / "desktop-runtime.json", "{not json");
    ASSERT_TRUE(run("main", "a.txt", "").ok());
    EXPECT_EQ(asked_->filters[0].name, "Lumovane export");
}

TEST_F(ExportCommandTest, OnlyTheMainWindowMayExport) {
    answer_with(std::optional<fs::path>(dir_.path() / "never.txt"));
    for (const char* label : {"tray-panel", "desktop-updater", "Main", ""}) {
        auto refused = run(label, "a.txt", "x");
        ASSERT_FALSE(refused.ok()) << label;
        EXPECT_EQ(refused.error(), "Export is only available from the main Lumovane window.");
    }
    EXPECT_FALSE(asked_);
    EXPECT_FALSE(fs::exists(dir_.path() / "never.txt"));
}

TEST(SaveDialog, RefusedOnTheMainThreadAndBoundedElsewhere) {
    if (!platform::async::MainThread::is_attached()) platform::async::MainThread::attach();
    auto on_main = platform::shell::save_file_dialog_blocking({});
    ASSERT_FALSE(on_main.ok());

    // A dialog that stays open: the worker gives up after the bound.
    std::function<void(platform::shell::SaveDialogAnswer)> kept_open;
    platform::shell::set_save_dialog_runner_for_testing(
        [&kept_open](const platform::shell::SaveDialogOptions&,
                     std::function<void(platform::shell::SaveDialogAnswer)> reply) { kept_open = std::move(reply); });
    auto timed_out = on_worker([] { return platform::shell::save_file_dialog_blocking({}, std::chrono::milliseconds(200)); });
    platform::shell::set_save_dialog_runner_for_testing({});
    ASSERT_FALSE(timed_out.ok());
    EXPECT_EQ(timed_out.error(), "save dialog was not answered in time");
    ASSERT_TRUE(kept_open);
    kept_open(std::optional<fs::path>{});  // a late answer goes nowhere

    // A dialog that goes away without answering is an error, not a hang.
    platform::shell::set_save_dialog_runner_for_testing(
        [](const platform::shell::SaveDialogOptions&, std::function<void(platform::shell::SaveDialogAnswer)>) {});
    auto dropped = on_worker([] { return platform::shell::save_file_dialog_blocking({}); });
    platform::shell::set_save_dialog_runner_for_testing({});
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "save dialog was closed without an answer");
}

}  // namespace
