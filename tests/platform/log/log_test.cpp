#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/log/log.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using platform::log::Level;

namespace {

// 2026-12-14 04:03:36 UTC.
const auto kFixedTime = std::chrono::system_clock::time_point(std::chrono::seconds(1797221016));

using test_support::read_file;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override { console_fd_ = ::open(console_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }
    void TearDown() override {
        platform::log::reset();
        ::close(console_fd_);
    }
    platform::log::Config config() {
        platform::log::Config c;
        c.directory = dir_.path() / "logs";
        c.file_name = "App.log";
        c.clock = [] { return kFixedTime; };
        c.stdout_fd = console_fd_;
        return c;
    }
    fs::path log_path() const { return dir_.path() / "logs" / "App.log"; }

    test_support::TempDir dir_;
    fs::path console_ = dir_.path() / "console";
    int console_fd_ = -1;
};

TEST(LogFormat, LinesAreUtcWithBracketedFields) {
    struct {
        std::chrono::system_clock::time_point when;
        Level level;
        std::string expected;
    } cases[] = {
        {kFixedTime, Level::Info, "[2026-12-14][04:03:36][t::m][INFO] hello\n"},
        {kFixedTime + std::chrono::milliseconds(999), Level::Error,
         "[2026-12-14][04:03:36][t::m][ERROR] hello\n"},
        {std::chrono::system_clock::time_point{}, Level::Warn,
         "[1970-01-01][00:00:00][t::m][WARN] hello\n"},
        {std::chrono::system_clock::time_point(std::chrono::seconds(951825599)), Level::Debug,
         "[2000-02-29][11:59:59][t::m][DEBUG] hello\n"},
        {kFixedTime, Level::Trace, "[2026-12-14][04:03:36][t::m][TRACE] hello\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::log::format_line(c.when, "t::m", c.level, "hello"), c.expected);
    }
}

TEST_F(LogTest, BothOutputsGetTheKeptRecords) {
    auto c = config();
    c.filter = [](std::string_view target, Level level) {
        return target != "noisy" || level == Level::Error;
    };
    platform::log::init(c);
    platform::log::info("lumovane_desktop::runtime_sidecar", "started");
    platform::log::debug("lumovane_desktop::runtime_sidecar", "dropped by level");
    platform::log::trace("lumovane_desktop::runtime_sidecar", "dropped by level");
    platform::log::info("noisy", "dropped by filter");
    platform::log::error("noisy", "kept");
    platform::log::warn("x", "w");
    std::string expected =
        "[2026-12-14][04:03:36][lumovane_desktop::runtime_sidecar][INFO] started\n"
        "[2026-12-14][04:03:36][noisy][ERROR] kept\n"
        "[2026-12-14][04:03:36][x][WARN] w\n";
    EXPECT_EQ(read_file(log_path()), expected);
    EXPECT_EQ(read_file(console_), expected);
}

TEST_F(LogTest, NoFileUntilTheFirstLineAndFileIsCloseOnExec) {
    platform::log::init(config());
    EXPECT_FALSE(fs::exists(dir_.path() / "logs"));
    platform::log::info("t", "m");
    ASSERT_TRUE(fs::exists(log_path()));

    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) != log_path()) continue;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_APPEND);
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST_F(LogTest, FileIsBegunAgainBeforeCrossingTheLimit) {
    // A five-character message makes a 38-byte line; the prefix is 32 bytes.
    const std::string line = platform::log::format_line(kFixedTime, "t", Level::Info, "12345");
    ASSERT_EQ(line.size(), 38u);
    struct {
        const char* name;
        size_t existing;  // bytes left by an earlier run
        size_t message_size;
        size_t size_after_first;
        size_t size_after_second;
    } cases[] = {
        {"reaches the limit exactly", 40000 - 38, 5, 40000, 38},
        {"one byte over the limit", 40000 - 37, 5, 38, 76},
        {"earlier run of 39990 bytes, 40-byte line", 39990, 7, 40, 78},
        {"empty file, oversized line", 0, 40001, 32 + 40001 + 1, 38},
        {"fresh file", 0, 5, 38, 76},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(log_path().parent_path());
        std::ofstream(log_path(), std::ios::binary | std::ios::trunc) << std::string(c.existing, 'o');
        platform::log::init(config());
        platform::log::info("t", std::string(c.message_size, 'm'));
        EXPECT_EQ(fs::file_size(log_path()), c.size_after_first);
        platform::log::info("t", "12345");
        EXPECT_EQ(fs::file_size(log_path()), c.size_after_second);
        std::string text = read_file(log_path());
        EXPECT_EQ(text.substr(text.size() - line.size()), line);
    }
}

TEST_F(LogTest, ConcurrentWritersProduceWholeLines) {
    auto c = config();
    c.max_bytes = 1 << 30;
    platform::log::init(c);
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string message = "thread " + std::to_string(t) + " " + std::string(100, 'a' + t);
            for (int i = 0; i < kLines; ++i) platform::log::info("t", message);
        });
    }
    for (auto& t : threads) t.join();
    std::istringstream in(read_file(log_path()));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.size(), 32u + 9 + 100) << line;
        char fill = line.back();
        ASSERT_EQ(line.substr(line.size() - 100), std::string(100, fill));
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogBeforeInit, RecordsGoToStandardOutputOnly) {
    const test_support::TempDir dir;
    const fs::path file = dir.path() / "stdout";
    int capture = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(capture, 0);
    fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture, STDOUT_FILENO);
    platform::log::reset();
    platform::log::info("t", "before init");
    platform::log::debug("t", "not at debug");
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text = read_file(file);
    ::close(capture);
    EXPECT_NE(text.find("][t][INFO] before init\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not at debug"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
