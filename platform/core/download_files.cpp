#include "platform/core/download_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/core/ascii.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/unique_fd.h"
#include "platform/core/utf8.h"

namespace platform::downloads {
namespace {

// Room for " (N)" and the private folder's prefix within the 255 bytes a
// name may have.
constexpr std::size_t kMaxNameBytes = 200;
// An extension longer than this is taken for part of the name when cutting.
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr unsigned kMaxAttempts = 10000;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The longest start of `text` of at most `bytes` bytes that ends between two
// scalar values.
std::string_view cut_utf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Where the extension begins: the last dot, unless it starts the name.
std::size_t extension_at(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

std::string shortened(std::string name) {
    if (name.size() <= kMaxNameBytes) return name;
    std::size_t dot = extension_at(name);
    if (name.size() - dot > kMaxExtensionBytes) dot = name.size();
    const std::string extension = name.substr(dot);
    const std::string_view kept = cut_utf8(std::string_view(name).substr(0, dot), kMaxNameBytes - extension.size());
    // A cut may end in white space, which is then the name's end.
    if (extension.empty()) return std::string(utf8::trim_white_space(kept));
    return std::string(kept) + extension;
}

std::string_view without_leading_dots_or_space(std::string_view text) {
    for (;;) {
        text = utf8::trim_white_space(text);
        const std::size_t dots = text.find_first_not_of('.');
        if (dots == 0) return text;
        if (dots == std::string_view::npos) return {};
        text.remove_prefix(dots);
    }
}

Error os_failure(const std::string& what, int code) { return make_error(what + ": " + os_error_text(code)); }

// A private folder's name: the prefix and mkdtemp's six letters or digits.
constexpr std::string_view kStagingPrefix = ".download-";
constexpr std::size_t kStagingSuffixLength = 6;
// The lock file of a private folder, and its name until it is locked. Both
// begin with a dot, which no safe_file_name does.
constexpr char kHeldName[] = ".held";
constexpr char kHoldingName[] = ".holding";

bool is_staging_name(std::string_view name) {
    if (name.size() != kStagingPrefix.size() + kStagingSuffixLength || !name.starts_with(kStagingPrefix)) return false;
    for (char c : name.substr(kStagingPrefix.size()))
        if (!ascii::is_alphanumeric(c)) return false;
    return true;
}

// The lock that says the folder is written to, taken before the lock file
// has its name, so that a folder whose lock file can be seen is held until
// its process ends. None when the file system has no such locks: the folder
// is then never taken for abandoned.
UniqueFd hold_staging_dir(const std::filesystem::path& staging_dir) {
    UniqueFd dir(::open(staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return {};
    UniqueFd lock(::openat(dir.get(), kHoldingName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return {};
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || ::renameat(dir.get(), kHoldingName, dir.get(), kHeldName) != 0) {
        ::unlinkat(dir.get(), kHoldingName, 0);
        return {};
    }
    return lock;
}

bool owned_by_this_user(int fd, mode_t type) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type && info.st_uid == ::geteuid();
}

// The private folder `name` in `parent`, when it is one of ours and its lock
// can be taken: nothing runs that writes there any more.
bool remove_if_abandoned(int parent, const std::string& name) {
    UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !owned_by_this_user(dir.get(), S_IFDIR)) return false;
    struct stat info {};
    if (::fstat(dir.get(), &info) != 0 || (info.st_mode & 077) != 0) return false;
    UniqueFd lock(::openat(dir.get(), kHeldName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!lock || !owned_by_this_user(lock.get(), S_IFREG)) return false;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Files only: the download's, and what the engine wrote beside it.
    for (const std::string& entry : file_io::entry_names(dir.get()))
        if (entry != kHeldName) ::unlinkat(dir.get(), entry.c_str(), 0);
    ::unlinkat(dir.get(), kHeldName, 0);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

// Moves `from` to `to` unless `to` exists. EEXIST when it does; a file
// system without a no-replace rename gets a hard link instead.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to, bool& rename_works) {
    if (rename_works) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
        rename_works = false;
    }
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::string safe_file_name(std::string_view suggested, std::string_view fallback) {
    const std::string valid = utf8::make_valid(suggested);
    std::string cleaned;
    for (std::size_t at = 0; at < valid.size();) {
        const char32_t c = utf8::next(valid, at);
        if (is_control(c)) continue;
        utf8::append(cleaned, c == '/' || c == '\\' ? U'_' : c);
    }
    std::string name(without_leading_dots_or_space(cleaned));
    if (name.empty()) return std::string(fallback);
    return shortened(std::move(name));
}

std::string numbered_file_name(std::string_view name, unsigned attempt) {
    if (attempt == 0) return std::string(name);
    const std::size_t dot = extension_at(name);
    return std::string(name.substr(0, dot)) + " (" + std::to_string(attempt) + ")" + std::string(name.substr(dot));
}

Result<StagedFile> stage_file(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return make_error("cannot create the folder " + folder.string() + ": " + os_error_text(ec));
    // mkdtemp makes it 0700: nothing else writes into it.
    std::string pattern = (folder / ".download-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return os_failure("cannot write into the folder " + folder.string(), errno);
    StagedFile staged;
    staged.folder = folder;
    staged.staging_dir = pattern;
    staged.file = staged.staging_dir / name;
    staged.name = name;
    staged.hold = hold_staging_dir(staged.staging_dir);
    return staged;
}

Result<std::filesystem::path> save_staged_file(const StagedFile& staged) {
    bool rename_works = true;
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::filesystem::path target = staged.folder / numbered_file_name(staged.name, attempt);
        const int error = move_without_replacing(staged.file, target, rename_works);
        if (error == EEXIST) continue;
        if (error != 0) return os_failure("cannot save " + target.string(), error);
        ::unlink((staged.staging_dir / kHeldName).c_str());
        ::rmdir(staged.staging_dir.c_str());
        return target;
    }
    return make_error("no free name for " + staged.name + " in " + staged.folder.string());
}

void discard_staged_file(const StagedFile& staged) {
    // Opened without following a link, so what is removed is inside the
    // folder made for the download, whatever its path names meanwhile.
    UniqueFd dir(::open(staged.staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return;
    for (const std::string& entry : file_io::entry_names(dir.get())) ::unlinkat(dir.get(), entry.c_str(), 0);
    ::rmdir(staged.staging_dir.c_str());
}

std::size_t remove_abandoned_staging_folders(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return 0;
    std::size_t removed = 0;
    for (const std::string& name : file_io::entry_names(dir.get()))
        if (is_staging_name(name) && remove_if_abandoned(dir.get(), name)) ++removed;
    return removed;
}

}  // namespace platform::downloads
