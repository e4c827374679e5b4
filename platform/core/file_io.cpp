#include "platform/core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>

#include "platform/core/glib_ptr.h"
#include "platform/core/os_error.h"
#include "platform/core/unique_fd.h"

namespace platform::file_io {

std::size_t write_fully(int fd, std::string_view bytes, int* error) noexcept {
    std::size_t done = 0;
    int failure = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : 0;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error) *error = failure;
    return done;
}

Status write_all(int fd, std::string_view bytes) {
    int error = 0;
    if (write_fully(fd, bytes, &error) == bytes.size()) return ok_status();
    if (error == 0) return make_error("failed to write whole buffer");
    return os_error(error);
}

namespace {

Error not_regular(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "of an unknown kind";
    return make_error(FileIoError::not_regular, std::string("not a regular file: it is ") + kind);
}

// Group and other bits of a directory or file (kept for the owner).
constexpr mode_t kShared = 077;

bool is_own(const struct stat& info) { return info.st_uid == ::geteuid(); }

void keep_private_below(int dir_fd, int depth);

// One entry of `dir_fd`, by name, never following a symbolic link.
void keep_private_at(int dir_fd, const char* name, bool recursive, int depth) {
    struct stat info {};
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !is_own(info)) return;
    if (S_ISDIR(info.st_mode)) {
        UniqueFd dir(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return;
        if ((info.st_mode & kShared) != 0) (void)::fchmod(dir.get(), info.st_mode & 07700);
        // Bounded, so a tree deeper than any the program makes cannot run the stack out.
        if (recursive && depth < 64) keep_private_below(dir.get(), depth + 1);
    } else if (S_ISREG(info.st_mode) && (info.st_mode & kShared) != 0) {
        // The entry stays no symbolic link: the directory is the user's own.
        (void)::fchmodat(dir_fd, name, info.st_mode & 07700, 0);
    }
}

void keep_private_below(int dir_fd, int depth) {
    for (const std::string& name : entry_names(dir_fd)) keep_private_at(dir_fd, name.c_str(), true, depth);
}

// The file a chain of symbolic links at `path` ends in; `path` itself when it
// is none. A dangling link gives the path it names.
Result<std::filesystem::path> final_target(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            return os_error(errno);
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return os_error(errno);
        if (static_cast<std::size_t>(n) >= link.size()) continue;  // grew meanwhile: read it again
        link.resize(static_cast<std::size_t>(n));
        const std::filesystem::path next(link);
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return os_error(ELOOP);
}

}  // namespace

Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // A named pipe without a reader refuses a writer with ENXIO.
        struct stat info {};
        if (error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            return not_regular(info.st_mode);
        return os_error(error);
    }
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return not_regular(info.st_mode);
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return os_error(errno);
    return owned;
}

Result<RecordSink> RecordSink::open(const std::filesystem::path& path, mode_t mode) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (S_ISREG(info.st_mode)) return RecordSink(std::move(owned), Kind::regular);
    if (S_ISFIFO(info.st_mode)) return RecordSink(std::move(owned), Kind::pipe);
    if (S_ISCHR(info.st_mode)) return RecordSink(std::move(owned), Kind::character_device);
    return not_regular(info.st_mode);
}

bool RecordSink::write(std::string_view record) {
    // Up to PIPE_BUF bytes, a non-blocking write to a pipe is all or nothing
    // (EAGAIN); a longer one could leave part of a line.
    if (kind_ == Kind::pipe && record.size() > PIPE_BUF) return false;
    return write_fully(fd_.get(), record) == record.size();
}

Result<std::string> read_whole(const std::filesystem::path& path) {
    return read_whole(path, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> read_whole(const std::filesystem::path& path, std::size_t limit) {
    UniqueFd owned = TRY(open_regular(path, O_RDONLY));
    const int fd = owned.get();
    const auto too_large = [&] {
        return make_error(FileIoError::too_large, "larger than " + std::to_string(limit) + " bytes");
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_error(errno);
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
    // The size is only a hint: the file may grow while it is read.
    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buf[16384];
    for (;;) {
        // One byte past the limit tells a file that ends there from a longer one.
        const std::size_t room = limit - bytes.size() + 1;
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
        if (bytes.size() > limit) return too_large();
    }
    return bytes;
}

Status make_private_dir(const std::filesystem::path& path) {
    if (path.empty()) return ok_status();
    if (::mkdir(path.c_str(), 0700) == 0) return ok_status();
    int error = errno;
    if (error == ENOENT) {
        const std::filesystem::path parent = path.parent_path();
        if (parent == path || parent.empty()) return os_error(error);
        TRY_STATUS(make_private_dir(parent));
        if (::mkdir(path.c_str(), 0700) == 0) return ok_status();
        error = errno;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return os_error(error == EEXIST ? ENOTDIR : error);
    keep_private(path);
    return ok_status();
}

std::vector<std::string> entry_names(int dir_fd) {
    std::vector<std::string> names;
    UniqueFd copy(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!copy) return names;
    std::unique_ptr<DIR, GReleaser<::closedir>> listing(::fdopendir(copy.get()));
    if (!listing) return names;
    // The listing owns the copy now.
    (void)copy.release();
    // The copy shares the position: the listing starts at the beginning.
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

void keep_private(const std::filesystem::path& path, bool recursive) {
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    keep_private_at(dir.get(), path.filename().c_str(), recursive, 0);
}

void keep_private_file(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    struct stat info {};
    if (::fstatat(dir.get(), path.filename().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return;
    keep_private_at(dir.get(), path.filename().c_str(), false, 0);
}

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void remove_stale_temp_files(const std::filesystem::path& directory, std::string_view stem, std::chrono::seconds age) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
    for (const std::string& name : entry_names(dir.get())) {
        // mkostemp's six characters are letters and digits.
        if (name.size() != stem.size() + 6 || !name.starts_with(stem)) continue;
        const std::string_view tail = std::string_view(name).substr(stem.size());
        if (!std::all_of(tail.begin(), tail.end(), is_letter_or_digit)) continue;
        struct stat info {};
        if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || !is_own(info) || info.st_mtime >= before) continue;
        (void)::unlinkat(dir.get(), name.c_str(), 0);
    }
}

mode_t new_file_mode(mode_t requested) {
    // The status file shows the umask; setting it to read it back would
    // briefly change it for every other thread.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return requested & ~static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return requested & ~mask;
}

ReplacingFile::ReplacingFile(int fd, std::filesystem::path temp, std::filesystem::path target, bool sync_directory)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)), sync_directory_(sync_directory) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      temp_(std::exchange(other.temp_, {})),
      target_(std::move(other.target_)),
      sync_directory_(other.sync_directory_) {}

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

std::string default_temp_stem(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".";
}

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& link, const ReplaceOptions& options) {
    // Renaming onto a link would replace the link, and its file would keep the old bytes.
    const std::filesystem::path target = TRY(final_target(link));
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        return not_regular(existing.st_mode);
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    const std::string stem = options.temp_stem.empty() ? default_temp_stem(target) : options.temp_stem;
    std::string pattern = (directory / (stem + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return os_error(errno);
    ReplacingFile file(fd.release(), std::move(pattern), target, options.sync_directory);
    // mkostemp creates the file with 0600.
    if (options.mode != 0600 && ::fchmod(file.fd_, options.mode) != 0) return os_error(errno);
    return file;
}

Status ReplacingFile::write(std::string_view bytes) { return write_all(fd_, bytes); }

Status ReplacingFile::flush() {
    if (fd_ < 0) return ok_status();
    if (::fsync(fd_) != 0) return os_error(errno);
    // Linux releases the descriptor even when close is interrupted.
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) return os_error(errno);
    return ok_status();
}

Status ReplacingFile::commit() {
    TRY_STATUS(flush());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return os_error(errno);
    temp_.clear();
    if (sync_directory_) {
        const std::filesystem::path directory = target_.has_parent_path() ? target_.parent_path() : ".";
        UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) (void)::fsync(dir.get());
    }
    return ok_status();
}

Status atomic_replace(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options) {
    ReplacingFile file = TRY(ReplacingFile::create(target, options));
    TRY_STATUS(file.write(bytes));
    return file.commit();
}

}  // namespace platform::file_io
