#pragma once
// Whole-file reads and writes, and the replacement of a file by a new one
// that a reader sees whole or not at all. Every writer of the program goes
// through these, so EINTR, short writes and the flush before a rename are
// handled in one place.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::file_io {

// Writes until every byte is out or a write fails, retrying EINTR and
// continuing a short write. It allocates nothing and takes no lock, so the
// log, a line to stderr and a signal handler can use it. The count of bytes
// written; `error` (when given) gets the failing write's errno, or 0 when
// everything went out or a write wrote nothing.
std::size_t write_fully(int fd, std::string_view bytes, int* error = nullptr) noexcept;

// All of `bytes`, or the operating-system error (platform::os_error) (a write that writes
// nothing fails with "failed to write whole buffer").
Status write_all(int fd, std::string_view bytes);

// The file's bytes.
Result<std::string> read_whole(const std::filesystem::path& path);

// The permission bits a file created with `requested` gets under the
// process's umask, read without changing the umask.
mode_t new_file_mode(mode_t requested = 0666);

struct ReplaceOptions {
    mode_t mode = 0600;  // the new file's permission bits, exactly
    // The temporary file's name before its six random characters; empty:
    // "." and the target's name and ".".
    std::string temp_stem;
    // Also flush the directory, so that the rename itself survives a crash.
    bool sync_directory = true;
};

// A new file beside `target`, written piece by piece, that takes the
// target's place on commit(); until then the target is untouched, and a
// file that is never committed is removed.
class ReplacingFile {
public:
    static Result<ReplacingFile> create(const std::filesystem::path& target, const ReplaceOptions& options = {});
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ~ReplacingFile();

    Status write(std::string_view bytes);
    // Flushes the bytes to disk and closes the file; commit() does it too.
    Status flush();
    // Renames the file over the target. A failing flush of the directory
    // changes nothing for readers and is not reported.
    Status commit();
    const std::filesystem::path& temp_path() const { return temp_; }

private:
    ReplacingFile(int fd, std::filesystem::path temp, std::filesystem::path target, bool sync_directory);
    int fd_ = -1;
    std::filesystem::path temp_;  // empty once committed
    std::filesystem::path target_;
    bool sync_directory_ = true;
};

// Replaces `target` by a file holding `bytes`: a reader sees the old file
// or the new one, and a crash leaves one of them whole.
Status atomic_replace(const std::filesystem::path& target, std::string_view bytes, const ReplaceOptions& options = {});

}  // namespace platform::file_io
