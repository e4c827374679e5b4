#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"

namespace {

namespace fs = std::filesystem;
namespace file_io = platform::file_io;

using test_support::TempDir;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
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
        {dir.path() / "f", bytes, 0},           {dir.path() / "missing", std::nullopt, ENOENT},
        {dir.path(), std::nullopt, EISDIR},     {"/dev/null", std::nullopt, 0},
        {dir.path() / "fifo", std::nullopt, 0},
    };
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    // Should the open wait for a writer, this one comes, so the case fails
    // rather than hangs.
    std::promise<void> done;
    std::thread late_writer([fifo = dir.path() / "fifo", finished = done.get_future()] {
        if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = file_io::read_whole(c.path);
        ASSERT_EQ(got.ok(), c.bytes.has_value());
        if (c.bytes)
            EXPECT_EQ(*got, *c.bytes);
        else if (c.code)
            EXPECT_EQ(platform::os_error_code(got.error_value()), c.code);
        else
            EXPECT_TRUE(got.error_value().is(file_io::FileIoError::not_regular)) << got.error();
    }
    done.set_value();
    late_writer.join();
}

// A bounded read takes a file up to its limit and refuses a larger one
// without reading it all, also one whose size the file's metadata hides.
TEST(FileIo, ReadWholeWithALimitRefusesALargerFile) {
    TempDir dir;
    const fs::path sparse = dir.path() / "sparse";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    std::ofstream(dir.path() / "ten", std::ios::binary) << "0123456789";
    std::ofstream(dir.path() / "empty", std::ios::binary);
    struct {
        const char* name;
        fs::path path;
        std::size_t limit;
        std::optional<std::string> bytes;  // none: too large
    } cases[] = {
        {"at the limit", dir.path() / "ten", 10, "0123456789"},
        {"below it", dir.path() / "ten", 11, "0123456789"},
        {"one byte over", dir.path() / "ten", 9, std::nullopt},
        {"empty", dir.path() / "empty", 0, ""},
        {"a sparse gibibyte", sparse, 1 << 20, std::nullopt},
        // Its metadata says nothing of its size: the limit still holds.
        {"a file of the kernel's", "/proc/self/maps", 16, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = file_io::read_whole(c.path, c.limit);
        ASSERT_EQ(got.ok(), c.bytes.has_value()) << (got.ok() ? "" : got.error());
        if (c.bytes) {
            EXPECT_EQ(*got, *c.bytes);
        } else {
            EXPECT_TRUE(got.error_value().is(file_io::FileIoError::too_large)) << got.error();
            EXPECT_EQ(got.error(), "larger than " + std::to_string(c.limit) + " bytes");
        }
    }
    // What is no file fails as it does without a limit.
    auto device = file_io::read_whole("/dev/zero", 16);
    ASSERT_FALSE(device.ok());
    EXPECT_TRUE(device.error_value().is(file_io::FileIoError::not_regular)) << device.error();
}

TEST(FileIo, OpenRegularNeverWaitsAndRefusesWhatIsNoFile) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> done;
    std::thread late_reader([fifo, finished = done.get_future()] {
        if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    const mode_t old_mask = ::umask(022);
    struct {
        const char* name;
        fs::path path;
        int flags;
        std::string error;  // empty: opened
    } cases[] = {
        {"a new file", dir.path() / "new.log", O_WRONLY | O_CREAT | O_APPEND, ""},
        {"a named pipe without a reader", fifo, O_WRONLY | O_CREAT | O_APPEND,
         "not a regular file: it is a named pipe"},
        {"a character device", "/dev/null", O_WRONLY | O_APPEND, "not a regular file: it is a character device"},
        {"a directory", dir.path(), O_RDONLY, platform::os_error_text(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = file_io::open_regular(c.path, c.flags, 0600);
        if (c.error.empty()) {
            ASSERT_TRUE(opened.ok()) << opened.error();
            // Blocking again, and close-on-exec.
            EXPECT_EQ(::fcntl(opened->get(), F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(opened->get(), F_GETFD) & FD_CLOEXEC, 0);
            EXPECT_EQ(mode_of(c.path), 0600u);
        } else {
            ASSERT_FALSE(opened.ok());
            EXPECT_EQ(opened.error(), c.error);
        }
    }
    ::umask(old_mask);
    done.set_value();
    late_reader.join();
}

// A record goes to a file, a pipe or a character device, never waits, and
// reaches a pipe whole or not at all.
TEST(FileIo, RecordSinkTakesFilesPipesAndDevicesAndNeverWaits) {
    TempDir dir;
    const fs::path unread = dir.path() / "unread";
    const fs::path read = dir.path() / "read";
    ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(read.c_str(), 0600), 0);
    platform::UniqueFd reader(::open(read.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const mode_t old_mask = ::umask(022);
    const struct {
        const char* name;
        fs::path path;
        std::optional<file_io::RecordSink::Kind> kind;  // none: refused
        std::string error;
    } cases[] = {
        {"a new file", dir.path() / "new.log", file_io::RecordSink::Kind::regular, ""},
        {"a named pipe with a reader", read, file_io::RecordSink::Kind::pipe, ""},
        {"a character device", "/dev/null", file_io::RecordSink::Kind::character_device, ""},
        {"a named pipe without a reader", unread, std::nullopt, platform::os_error_text(ENXIO)},
        {"a directory", dir.path(), std::nullopt, platform::os_error_text(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = file_io::RecordSink::open(c.path, 0600);
        if (!c.kind) {
            ASSERT_FALSE(sink.ok());
            EXPECT_EQ(sink.error(), c.error);
            continue;
        }
        ASSERT_TRUE(sink.ok()) << sink.error();
        EXPECT_EQ(sink->kind(), *c.kind);
        EXPECT_TRUE(sink->write("one record\n"));
    }
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir.path() / "new.log"), 0600u);

    // A full pipe takes no record and holds nothing up; with room again it
    // takes the next one whole; one longer than PIPE_BUF it never takes.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
    ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);
    const auto full = test_support::fill_pipe(write_end.get());
    ASSERT_TRUE(full.has_value()) << "a write failed before the pipe was full";
    const std::size_t filled = *full;
    auto sink = file_io::RecordSink::open("/proc/self/fd/" + std::to_string(write_end.get()), 0600);
    ASSERT_TRUE(sink.ok()) << sink.error();
    EXPECT_EQ(sink->kind(), file_io::RecordSink::Kind::pipe);
    const std::string record = "{\"phase\":\"a record\"}\n";
    EXPECT_FALSE(sink->write(record));
    std::string drained(filled, '\0');
    for (std::size_t done = 0; done < filled;) {
        const ssize_t n = ::read(read_end.get(), drained.data() + done, filled - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(drained.find_first_not_of('f'), std::string::npos);
    EXPECT_FALSE(sink->write(std::string(PIPE_BUF + 1, 'l')));
    EXPECT_TRUE(sink->write(record));
    std::string got(4 * PIPE_BUF, '\0');
    const ssize_t n = ::read(read_end.get(), got.data(), got.size());
    ASSERT_GT(n, 0);
    got.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(got, record);
}

TEST(FileIo, PrivateDirectoriesAndFiles) {
    TempDir dir;
    const mode_t old_mask = ::umask(022);
    // A new directory and its missing parents.
    ASSERT_TRUE(file_io::make_private_dir(dir.path() / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
    // An existing one an earlier version left open.
    fs::create_directory(dir.path() / "open");
    ::chmod((dir.path() / "open").c_str(), 0755);
    ASSERT_TRUE(file_io::make_private_dir(dir.path() / "open").ok());
    EXPECT_EQ(mode_of(dir.path() / "open"), 0700u);
    // A link to a directory is used; what it leads to keeps its mode.
    fs::create_directory(dir.path() / "shared");
    ::chmod((dir.path() / "shared").c_str(), 0755);
    fs::create_directory_symlink(dir.path() / "shared", dir.path() / "linked");
    ASSERT_TRUE(file_io::make_private_dir(dir.path() / "linked").ok());
    EXPECT_EQ(mode_of(dir.path() / "shared"), 0755u);
    // A file in the way.
    std::ofstream(dir.path() / "plain") << "x";
    auto refused = file_io::make_private_dir(dir.path() / "plain");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(platform::os_error_code(refused.error_value()), ENOTDIR);

    // A tree as the web engine leaves it, with a link out of it.
    const fs::path tree = dir.path() / "engine";
    fs::create_directories(tree / "storage" / "deep");
    std::ofstream(tree / "cookies.sqlite") << "c";
    std::ofstream(tree / "storage" / "deep" / "data.db") << "d";
    ::chmod((tree / "cookies.sqlite").c_str(), 0644);
    ::chmod((tree / "storage" / "deep" / "data.db").c_str(), 0754);
    for (const fs::path& d : {tree, tree / "storage", tree / "storage" / "deep"}) ::chmod(d.c_str(), 0755);
    std::ofstream(dir.path() / "outside") << "o";
    ::chmod((dir.path() / "outside").c_str(), 0644);
    fs::create_symlink(dir.path() / "outside", tree / "storage" / "out-link");
    struct {
        fs::path path;
        mode_t flat;       // after keep_private(tree)
        mode_t recursive;  // after keep_private(tree, true)
    } cases[] = {
        {tree, 0700, 0700},
        {tree / "cookies.sqlite", 0644, 0600},
        {tree / "storage", 0755, 0700},
        {tree / "storage" / "deep" / "data.db", 0754, 0700},
        {dir.path() / "outside", 0644, 0644},
    };
    file_io::keep_private(tree);
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.flat) << c.path;
    file_io::keep_private(tree, true);
    for (const auto& c : cases) EXPECT_EQ(mode_of(c.path), c.recursive) << c.path;
    // Missing: nothing happens.
    file_io::keep_private(dir.path() / "missing", true);
    ::umask(old_mask);
}

TEST(FileIo, ReplacingThroughSymbolicLinksKeepsThemAndRefusesAPipe) {
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it names
        std::optional<std::string> before;                       // of "real/target"
    } cases[] = {
        {"a link", {{"link", "real/target"}}, "old"},
        {"a chain of two, one absolute", {{"link", "middle"}, {"middle", "@/real/target"}}, "old"},
        {"a dangling link", {{"link", "real/target"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path() / "real");
        if (c.before) std::ofstream(dir.path() / "real" / "target") << *c.before;
        for (const auto& [name, to] : c.links) {
            const std::string resolved = to.starts_with('@') ? dir.path().string() + to.substr(1) : to;
            fs::create_symlink(resolved, dir.path() / name);
        }
        ASSERT_TRUE(file_io::atomic_replace(dir.path() / "link", "new").ok());
        EXPECT_TRUE(fs::is_symlink(dir.path() / "link"));
        EXPECT_EQ(test_support::read_file(dir.path() / "real" / "target"), "new");
        EXPECT_EQ(mode_of(dir.path() / "real" / "target"), 0600u);
        // No temporary file left beside the links or the target (file_tree
        // would name a link by what it leads to).
        std::set<std::string> expected{"real", "real/target"}, found;
        for (const auto& link : c.links) expected.insert(link.first);
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            found.insert(entry.path().lexically_relative(dir.path()).string());
        EXPECT_EQ(found, expected);
    }

    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    auto refused = file_io::atomic_replace(dir.path() / "fifo", "new");
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error_value().is(file_io::FileIoError::not_regular)) << refused.error();
    struct stat info {};
    ASSERT_EQ(::lstat((dir.path() / "fifo").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(test_support::file_tree(dir.path()), std::set<std::string>{"fifo"});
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
