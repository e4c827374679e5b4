// Saving a download next to the user's files: the name made safe, the first
// free number of it, and a save that never takes the place of what is there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/core/download_files.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
namespace downloads = platform::downloads;
using test_support::read_file;

// The names of the folder's entries, links not followed.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(DownloadNames, SuggestedNamesAreMadeSafe) {
    const std::string long_stem(250, 'a');
    // Two bytes each: a cut after an odd count of bytes goes back one.
    const std::string long_accents = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += "\xC3\xA9";
        return s;
    }();
    struct Case {
        std::string suggested;
        std::string name;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"  report.csv \t", "report.csv"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"dir\\file.txt", "dir_file.txt"},
        {".bashrc", "bashrc"},
        {"...  .hidden", "hidden"},
        {". . .", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"  ", "download"},
        {"a\nb\x7f"
         "c\xC2\x85.txt",
         "abc.txt"},
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"Grüße 世界.pdf", "Grüße 世界.pdf"},
        {long_stem + ".csv", std::string(196, 'a') + ".csv"},
        {long_stem, std::string(200, 'a')},
        // A cut that ends in white space leaves none at the end.
        {std::string(198, 'a') + "   " + std::string(50, 'b'), std::string(198, 'a')},
        {std::string(197, 'a') + " \u3000" + std::string(50, 'b'), std::string(197, 'a')},
        // An "extension" too long to be one is cut with the rest.
        {"x." + long_stem, "x." + std::string(198, 'a')},
        {long_accents + ".txt", long_accents.substr(0, 196) + ".txt"},
        {"a" + long_accents + ".txt", "a" + long_accents.substr(0, 194) + ".txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(downloads::safe_file_name(c.suggested, "download"), c.name) << c.suggested;
}

TEST(DownloadNames, TakenNamesAreNumberedBeforeTheExtension) {
    struct Case {
        std::string name;
        unsigned attempt;
        std::string numbered;
    } cases[] = {
        {"report.csv", 0, "report.csv"},       {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
        {"README", 1, "README (1)"},           {"trailing.", 3, "trailing (3)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloads::numbered_file_name(c.name, c.attempt), c.numbered) << c.name << " " << c.attempt;
}

class DownloadFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root_.path().empty()); }

    // Stages `name` in the folder and writes `content` as the engine would.
    downloads::StagedFile staged(const std::string& name, const std::string& content) {
        auto staged = downloads::stage_file(folder_, name);
        EXPECT_TRUE(staged.ok()) << (staged.ok() ? "" : staged.error());
        std::ofstream(staged->file, std::ios::binary) << content;
        return std::move(staged).value();
    }

    static void write(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    test_support::TempDir root_;
    fs::path folder_ = root_.path() / "Downloads";
};

TEST_F(DownloadFiles, TheFolderIsMadeAndTheFileSavedUnderItsName) {
    auto file = staged("report.csv", "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.staging_dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(file.staging_dir.parent_path(), folder_);
    auto saved = downloads::save_staged_file(file);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, folder_ / "report.csv");
    EXPECT_EQ(read_file(*saved), "new");
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"report.csv"});
}

// Every kind of entry holds its name: a file, a folder, a link to a file and
// a link that leads nowhere; none of them is changed.
TEST_F(DownloadFiles, EveryTakenNameIsKeptAndTheFirstFreeOneTaken) {
    fs::create_directories(folder_);
    const fs::path elsewhere = root_.path() / "elsewhere.csv";
    write(elsewhere, "not in the folder");
    write(folder_ / "report.csv", "mine");
    fs::create_directory(folder_ / "report (1).csv");
    fs::create_symlink(elsewhere, folder_ / "report (2).csv");
    fs::create_symlink(root_.path() / "nowhere", folder_ / "report (3).csv");
    auto saved = downloads::save_staged_file(staged("report.csv", "new"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, folder_ / "report (4).csv");
    EXPECT_EQ(read_file(*saved), "new");
    EXPECT_EQ(read_file(folder_ / "report.csv"), "mine");
    EXPECT_EQ(read_file(elsewhere), "not in the folder");
    EXPECT_FALSE(fs::exists(root_.path() / "nowhere"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder_ / "report (1).csv")));
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv",
                                                        "report (3).csv", "report (4).csv"}));

    // Twice in a row: the next one goes on counting.
    auto again = downloads::save_staged_file(staged("report.csv", "newer"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, folder_ / "report (5).csv");
    EXPECT_EQ(read_file(folder_ / "report (4).csv"), "new");
}

TEST_F(DownloadFiles, DiscardingRemovesOnlyWhatTheDownloadWrote) {
    fs::create_directories(folder_);
    write(folder_ / "report.csv", "mine");
    auto file = staged("report.csv", "partial");
    write(file.staging_dir / "report.csv.part", "engine's own");
    downloads::discard_staged_file(file);
    EXPECT_EQ(names_in(folder_), std::set<std::string>{"report.csv"});
    EXPECT_EQ(read_file(folder_ / "report.csv"), "mine");

    // A private folder whose name now leads elsewhere is not followed.
    auto moved = staged("other.csv", "partial");
    const fs::path kept = root_.path() / "kept";
    fs::create_directory(kept);
    write(kept / "other.csv", "kept");
    fs::remove_all(moved.staging_dir);
    fs::create_directory_symlink(kept, moved.staging_dir);
    downloads::discard_staged_file(moved);
    EXPECT_EQ(read_file(kept / "other.csv"), "kept");
}

// What a download of an ended process left is removed; what a running one
// holds, and whatever the shell did not make, is kept.
TEST_F(DownloadFiles, OnlyAbandonedPrivateFoldersAreRemoved) {
    fs::create_directories(folder_);
    auto running = staged("running.csv", "partial");
    std::optional<downloads::StagedFile> ended = staged("ended.csv", "partial");
    write(ended->staging_dir / "ended.csv.wkdownload", "engine's own");
    const fs::path abandoned = ended->staging_dir;
    // As the process's end does: the lock goes, the folder stays.
    ended->hold.reset();
    ended.reset();

    // Not ours: no lock file, a lock file that is a folder, a folder others
    // may read, a link to an abandoned folder, names of other shapes, a file.
    auto made = [&](const std::string& name, mode_t mode) {
        fs::create_directory(folder_ / name);
        ::chmod((folder_ / name).c_str(), mode);
        write(folder_ / name / "kept", "kept");
        return folder_ / name;
    };
    made(".download-NoLock", 0700);
    fs::create_directory(made(".download-DirLck", 0700) / ".held");
    write(made(".download-Shared", 0755) / ".held", "");
    const fs::path linked = root_.path() / "linked";
    fs::create_directory(linked);
    ::chmod(linked.c_str(), 0700);
    write(linked / ".held", "");
    write(linked / "kept", "kept");
    fs::create_directory_symlink(linked, folder_ / ".download-Linked");
    write(made(".download-toolong", 0700) / ".held", "");
    write(made(".download-a_b-cd", 0700) / ".held", "");
    write(made("download-AbCdEf", 0700) / ".held", "");
    write(folder_ / ".download-NFile", "a file of the user's");
    const std::set<std::string> kept = names_in(folder_);
    ASSERT_TRUE(kept.contains(abandoned.filename().string()));

    EXPECT_EQ(downloads::remove_abandoned_staging_folders(folder_), 1u);
    std::set<std::string> expected = kept;
    expected.erase(abandoned.filename().string());
    EXPECT_EQ(names_in(folder_), expected);
    EXPECT_EQ(names_in(running.staging_dir), (std::set<std::string>{".held", "running.csv"}));
    EXPECT_EQ(read_file(linked / "kept"), "kept");
    EXPECT_EQ(read_file(folder_ / ".download-NoLock" / "kept"), "kept");

    // Once saved, nothing of the running one is left, its lock file included.
    ASSERT_TRUE(downloads::save_staged_file(running).ok());
    EXPECT_FALSE(fs::exists(running.staging_dir));
    EXPECT_EQ(downloads::remove_abandoned_staging_folders(folder_), 0u);
    EXPECT_EQ(downloads::remove_abandoned_staging_folders(root_.path() / "missing"), 0u);
}

// A download folder that is a file: the error names it, the file is kept.
TEST_F(DownloadFiles, AFolderThatCannotBeMadeIsAnErrorAndNothingIsTouched) {
    write(folder_, "a file where the folder should be");
    auto file = downloads::stage_file(folder_, "report.csv");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().rfind("cannot create the folder " + folder_.string() + ": ", 0), 0u) << file.error();
    EXPECT_EQ(read_file(folder_), "a file where the folder should be");
    EXPECT_EQ(names_in(root_.path()), std::set<std::string>{"Downloads"});
}

}  // namespace
