#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "src/shell_pages/startup_failure_page.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using lumovane::read_log_tail;
using Lines = std::vector<std::string>;

class LogTailTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

    fs::path write(const std::string& content) {
        const fs::path path = dir_.path() / "Lumovane.log";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }

    test_support::TempDir dir_;
};

std::string numbered(int from, int to, const char* end = "\n") {
    std::string out;
    for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + end;
    return out;
}

TEST_F(LogTailTest, LastFiveLines) {
    struct {
        const char* name;
        std::string content;
        Lines expected;
    } cases[] = {
        {"empty file", "", {}},
        {"three lines", numbered(1, 3), {"line 1", "line 2", "line 3"}},
        {"eight lines", numbered(1, 8), {"line 4", "line 5", "line 6", "line 7", "line 8"}},
        {"no final line feed", "a\nb\nc", {"a", "b", "c"}},
        {"carriage returns", numbered(1, 2, "\r\n"), {"line 1", "line 2"}},
        {"lone carriage return kept", "a\rb\n", {"a\rb"}},
        {"empty lines count", "a\n\n\nb\n", {"a", "", "", "b"}},
        {"only a line feed", "\n", {""}},
        {"invalid utf-8", "ok\n\xff\xfe bad \xe6\x97\n", {"ok", "\xef\xbf\xbd\xef\xbf\xbd bad \xef\xbf\xbd"}},
        {"utf-8 kept", "日本語\nGrüße\n", {"日本語", "Grüße"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_log_tail(write(c.content), 5), c.expected) << c.name;
}

TEST_F(LogTailTest, ReadsOnlyWhatTheEndNeeds) {
    // Many blocks of lines: the result is the same as splitting the whole file.
    const std::string big = numbered(1, 20000) + "partial last";
    EXPECT_EQ(read_log_tail(write(big), 5),
              (Lines{"line 19997", "line 19998", "line 19999", "line 20000", "partial last"}));
    // A line feed exactly at a block boundary of the backwards read.
    const std::string edge = std::string(4095, 'x') + "\n" + numbered(1, 2);
    EXPECT_EQ(read_log_tail(write(edge), 5), (Lines{std::string(4095, 'x'), "line 1", "line 2"}));

    const std::string long_line(300 * 1024, 'y');
    const Lines got = read_log_tail(write("first\n" + long_line + "\n"), 5);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string(256 * 1024 - 1, 'y')) << "the long last line is cut at its start";
}

TEST_F(LogTailTest, UnavailableFileGivesNoLines) {
    EXPECT_TRUE(read_log_tail(dir_.path() / "missing.log", 5).empty());
    EXPECT_TRUE(read_log_tail(dir_.path(), 5).empty());
    EXPECT_TRUE(read_log_tail(write("a\n"), 0).empty());
}

}  // namespace

namespace {

// The messages of the log lines, without their time, target and level.
Lines messages(const Lines& lines) {
    Lines out;
    for (const auto& line : lines) out.push_back(line.substr(line.find("] ") + 2));
    return out;
}

// The failure page shows this process's lines only: what an earlier run
// left in the file is not this start's, nor is a file put in its place.
TEST_F(LogTailTest, OnlyThisRunsLines) {
    const fs::path file = write(numbered(1, 3));
    platform::log::Config config;
    config.directory = dir_.path();
    config.file_name = "Lumovane.log";
    config.stdout_fd = -1;
    config.max_bytes = 400;
    platform::log::init(config);
    EXPECT_TRUE(lumovane::read_run_log_tail(platform::log::this_run_lines(), 5).empty()) << "before any line";

    platform::log::info("t", "first of this run");
    platform::log::info("t", "second of this run");
    EXPECT_EQ(messages(lumovane::read_run_log_tail(platform::log::this_run_lines(), 5)),
              (Lines{"first of this run", "second of this run"}));

    // Begun again at the limit: the new file is this run's from its start.
    for (int i = 0; i < 20; ++i) platform::log::info("t", "filler " + std::to_string(i));
    const Lines after = messages(lumovane::read_run_log_tail(platform::log::this_run_lines(), 50));
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "filler 19");
    EXPECT_EQ(test_support::read_file(file).find("line 1"), std::string::npos);
    EXPECT_EQ(lumovane::read_log_tail(file, 50).size(), after.size());

    // Another file at the path (an earlier run's, moved back) is none of it.
    fs::remove(file);
    write(numbered(1, 3));
    EXPECT_TRUE(lumovane::read_run_log_tail(platform::log::this_run_lines(), 5).empty());
    platform::log::reset();
}

}  // namespace
