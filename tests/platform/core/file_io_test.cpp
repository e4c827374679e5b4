#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
namespace file_io = platform::file_io;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/lumovane-file-io-test.XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(FileIo, WriteAllSendsEveryByteOrTheOsError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Larger than one read, so the reader sees it come in pieces.
    const std::string bytes(60000, 'x');
    ASSERT_TRUE(file_io::write_all(fds[1], bytes).ok());
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, bytes);

    auto failed = file_io::write_all(-1, "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), platform::os_error_text(EBADF));
    EXPECT_EQ(platform::os_error_code(failed.error_value()), EBADF);
    int error = 0;
    EXPECT_EQ(file_io::write_fully(-1, "abc", &error), 0u);
    EXPECT_EQ(error, EBADF);
    EXPECT_TRUE(file_io::write_all(-1, "").ok());
}

TEST(FileIo, ReadWholeGivesTheBytesOrTheOsError) {
    TempDir dir;
    const std::string bytes("line\n\0binary", 12);
    std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
    struct {
        fs::path path;
        std::optional<std::string> bytes;
        int code;
    } cases[] = {
        {dir.path() / "f", bytes, 0},
        {dir.path() / "missing", std::nullopt, ENOENT},
        {dir.path(), std::nullopt, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = file_io::read_whole(c.path);
        ASSERT_EQ(got.ok(), c.bytes.has_value());
        if (c.bytes) EXPECT_EQ(*got, *c.bytes);
        else EXPECT_EQ(platform::os_error_code(got.error_value()), c.code);
    }
}

TEST(FileIo, AtomicReplaceLeavesTheNewFileWithItsModeAndNothingElse) {
    const mode_t old_mask = ::umask(027);
    EXPECT_EQ(file_io::new_file_mode(0666), 0640u);
    ::umask(old_mask);

    struct {
        const char* name;
        std::optional<std::string> before;
        std::string bytes;
        mode_t mode;
    } cases[] = {
        {"a new file", std::nullopt, "new", 0644},
        {"a longer file replaced whole", std::string(1000, 'o'), "short", 0600},
        {"an empty text", std::string("old"), "", 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path() / "target.json";
        if (c.before) std::ofstream(target, std::ios::binary) << *c.before;
        file_io::ReplaceOptions options;
        options.mode = c.mode;
        ASSERT_TRUE(file_io::atomic_replace(target, c.bytes, options).ok());
        EXPECT_EQ(test_support::read_file(target), c.bytes);
        EXPECT_EQ(mode_of(target), c.mode);
        EXPECT_EQ(test_support::file_tree(dir.path()), std::set<std::string>{"target.json"});
    }
}

TEST(FileIo, AFailedOrAbandonedReplacementKeepsTheTargetAndRemovesItsFile) {
    TempDir dir;
    const fs::path target = dir.path() / "kept";
    std::ofstream(target) << "old";
    {
        file_io::ReplaceOptions options;
        options.temp_stem = ".short-";
        auto file = file_io::ReplacingFile::create(target, options);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_TRUE(file->temp_path().filename().string().starts_with(".short-")) << file->temp_path();
        EXPECT_EQ(file->temp_path().parent_path(), dir.path());
        ASSERT_TRUE(file->write("new").ok());
        ASSERT_TRUE(file->flush().ok());
    }
    EXPECT_EQ(test_support::read_file(target), "old");
    EXPECT_EQ(test_support::file_tree(dir.path()), std::set<std::string>{"kept"});

    // A directory in the target's place: the rename fails and the new file goes.
    fs::create_directory(dir.path() / "sub");
    fs::create_directory(dir.path() / "sub" / "taken");
    std::ofstream(dir.path() / "sub" / "taken" / "inside") << "x";
    auto refused = file_io::atomic_replace(dir.path() / "sub" / "taken", "bytes");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(platform::os_error_code(refused.error_value()).has_value()) << refused.error();
    EXPECT_EQ(test_support::file_tree(dir.path() / "sub"), (std::set<std::string>{"taken", "taken/inside"}));

    auto missing = file_io::atomic_replace(dir.path() / "no-such-dir" / "f", "bytes");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(platform::os_error_code(missing.error_value()), ENOENT);
}

}  // namespace
