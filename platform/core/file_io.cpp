#include "platform/core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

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

Result<std::string> read_whole(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error(errno);
    UniqueFd owned(fd);
    std::string bytes;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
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

Result<ReplacingFile> ReplacingFile::create(const std::filesystem::path& target, const ReplaceOptions& options) {
    const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
    std::string stem = options.temp_stem;
    if (stem.empty()) {
        // Appended, not "." + target.filename().string(): GCC 12 warns falsely (-Wrestrict) on that at -O3.
        stem.push_back('.');
        stem += target.filename().string();
        stem.push_back('.');
    }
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
