#pragma once
// Whole-file reads and writes, and the replacement of a file by a new one
// that a reader sees whole or not at all. Every writer of the program goes
// through these, so EINTR, short writes and the flush before a rename are
// handled in one place.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform::file_io {

enum class FileIoError {
    not_regular = 1,  // a named pipe, device or socket where a file belongs
    too_large,        // more bytes than the reader takes
};

// Writes until every byte is out or a write fails, retrying EINTR and
// continuing a short write. It allocates nothing and takes no lock, so the
// log, a line to stderr and a signal handler can use it. The count of bytes
// written; `error` (when given) gets the failing write's errno, or 0 when
// everything went out or a write wrote nothing.
std::size_t write_fully(int fd, std::string_view bytes, int* error = nullptr) noexcept;

// All of `bytes`, or the operating-system error (platform::os_error) (a write that writes
// nothing fails with "failed to write whole buffer").
Status write_all(int fd, std::string_view bytes);

// Opens `path` with `flags` only when it is a regular file, without ever
// waiting in open() (a named pipe with no writer, a device). `mode` is for a
// file O_CREAT makes. A directory fails with EISDIR, anything else that is
// not a regular file with FileIoError::not_regular.
Result<UniqueFd> open_regular(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// A place that takes whole records (lines of a trace) from a writer that
// must never wait: a regular file, a pipe or a character device.
class RecordSink {
public:
    enum class Kind { regular, pipe, character_device };

    // Opens `path` for appending, created with `mode` when missing, without
    // waiting in open(). A named pipe that nobody reads fails with ENXIO, a
    // directory with EISDIR, a block device or anything else that is none
    // of the three kinds with FileIoError::not_regular.
    static Result<RecordSink> open(const std::filesystem::path& path, mode_t mode = 0600);

    // Writes `record` without waiting, whole or not at all where the kind
    // allows it: a pipe takes a record of at most PIPE_BUF bytes whole or,
    // when it lacks the room, none of it (a longer one is not written). A
    // character device that takes part of a record gets no more of it.
    // Whether all of it went out.
    bool write(std::string_view record);

    Kind kind() const { return kind_; }

private:
    RecordSink(UniqueFd fd, Kind kind) : fd_(std::move(fd)), kind_(kind) {}
    UniqueFd fd_;
    Kind kind_;
};

// The file's bytes (a regular file's only, see open_regular).
Result<std::string> read_whole(const std::filesystem::path& path);
// The same for a file of at most `limit` bytes; a larger one fails with
// FileIoError::too_large ("larger than {limit} bytes") after reading no more
// than one byte past the limit, so its size never reaches memory.
Result<std::string> read_whole(const std::filesystem::path& path, std::size_t limit);

// A directory only the user can enter: made with its missing parents at 0700;
// an existing one that is the user's own and no symbolic link loses its
// group and other bits. A symbolic link to a directory is used as it is.
Status make_private_dir(const std::filesystem::path& path);

// Takes the group and other bits from `path` when it is the user's own file
// or directory and no symbolic link; with `recursive`, from every such entry
// below a directory too (symbolic links are not followed). Whatever is
// missing or not the user's is left alone.
void keep_private(const std::filesystem::path& path, bool recursive = false);
// The same for a path where the program keeps a file: only a regular file
// there is changed. Whatever else stands in its place (a folder the user
// made, say) is not the program's and keeps its mode.
void keep_private_file(const std::filesystem::path& path);

// The names in the open folder `dir_fd`, "." and ".." left out, read from
// its beginning; none when it cannot be read.
std::vector<std::string> entry_names(int dir_fd);

// Removes the temporary files that ReplacingFile names after `stem` (the
// stem and six characters) in `directory` whose last change is older than
// `age`: files a killed writer left. Only the user's own regular files.
void remove_stale_temp_files(const std::filesystem::path& directory, std::string_view stem, std::chrono::seconds age);

// The permission bits a file created with `requested` gets under the
// process's umask, read without changing the umask.
mode_t new_file_mode(mode_t requested = 0666);

struct ReplaceOptions {
    mode_t mode = 0600;  // the new file's permission bits, exactly
    // The temporary file's name before its six random characters; empty:
    // default_temp_stem of the target.
    std::string temp_stem;
    // Also flush the directory, so that the rename itself survives a crash.
    bool sync_directory = true;
};

// "." and the file's name and ".": the start of the name of the temporary
// file that replaces it.
std::string default_temp_stem(const std::filesystem::path& target);

// A new file beside `target`, written piece by piece, that takes the
// target's place on commit(); until then the target is untouched, and a
// file that is never committed is removed. A symbolic link at `target` stays:
// the file it leads to is replaced (and made when the link dangles). A
// target that is there but no regular file or directory is refused
// (FileIoError::not_regular).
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
