#include "src/updater/package_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/os_error.h"
#include "platform/core/unique_fd.h"

namespace lumovane {
namespace {

using platform::Result;
using platform::Status;
using platform::UniqueFd;
using Components = std::vector<std::string>;

// What is read of a package file at a time.
constexpr std::size_t kPackageReadBlockBytes = 256 * 1024;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

platform::Error entry_error(std::string_view name, std::string_view what) {
    return platform::make_error("update package entry \"" + std::string(name) + "\" " + std::string(what));
}

platform::Error entry_os_error(std::string_view name, std::string_view action, int error) {
    return entry_error(name, "could not be " + std::string(action) + ": " + platform::os_error_text(error));
}

platform::Error archive_error(archive* a, std::string_view action) {
    const char* text = archive_error_string(a);
    return platform::make_error("update package could not be " + std::string(action) + ": " +
                                (text != nullptr ? text : "unknown archive error"));
}

// Every name in the archive is relative to the package root and never
// climbs out of it; "." components and repeated slashes mean nothing.
Result<Components> entry_components(std::string_view name) {
    if (name.empty()) return platform::make_error(std::string("update package has an entry without a name"));
    if (name.front() == '/') return entry_error(name, "has an absolute path");
    Components out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") return entry_error(name, "leaves the package folder");
        if (!part.empty() && part != ".") out.emplace_back(part);
        start = end + 1;
    }
    return out;
}

// A link's target resolves from the link's own folder, which no link lies
// on (see open_folder): leading ".." steps are exact there, and any later
// one could climb out through a link the target passes, so it is refused.
Status check_link_target(std::string_view name, const Components& link, const char* target) {
    if (target == nullptr || *target == '\0') return entry_error(name, "is a link without a target");
    std::string_view text(target);
    if (text.front() == '/') return entry_error(name, "links to an absolute path outside the package");
    std::size_t climbs = 0;
    bool descended = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            if (descended) return entry_error(name, "links through \"..\" after a folder name");
            ++climbs;
        } else if (!part.empty() && part != ".") {
            descended = true;
        }
        start = end + 1;
    }
    if (climbs > link.size() - 1) return entry_error(name, "links outside the package folder");
    return {};
}

// The installed tree keeps the release's modes, so what it keeps to its
// owner stays so, except that nothing is writable by group or others and
// no set-id or sticky bit survives. A folder also stays open to its owner:
// later entries are unpacked into it, and a later update removes it.
constexpr mode_t kInstalledModeMask = 0755;
// A folder the archive only implies.
constexpr mode_t kImpliedFolderMode = 0755;

mode_t installed_file_mode(mode_t archived) { return archived & kInstalledModeMask; }
mode_t installed_folder_mode(mode_t archived) { return (archived & kInstalledModeMask) | S_IRWXU; }

enum class MissingFolders { Create, Fail };

// The folder of `components` (all of them) under `root`, never through a
// symbolic link: a link in the archive cannot redirect what follows it.
Result<UniqueFd> open_folder(int root, std::string_view name, std::span<const std::string> components,
                             MissingFolders missing) {
    UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current) return entry_os_error(name, "opened", errno);
    for (const std::string& part : components) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(current.get(), part.c_str(), kFlags);
        bool created = false;
        if (fd < 0 && errno == ENOENT && missing == MissingFolders::Create) {
            created = ::mkdirat(current.get(), part.c_str(), 0700) == 0;
            if (!created && errno != EEXIST) return entry_os_error(name, "created", errno);
            fd = ::openat(current.get(), part.c_str(), kFlags);
        }
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR) return entry_error(name, "lies under a link or a file");
            return entry_os_error(name, "opened", errno);
        }
        current = UniqueFd(fd);
        // Exactly, whatever the umask: a folder the archive only implies is
        // installed like one it names.
        if (created && ::fchmod(current.get(), kImpliedFolderMode) != 0)
            return entry_os_error(name, "given its permissions", errno);
    }
    return current;
}

Result<UniqueFd> open_parent(int root, std::string_view name, const Components& components, MissingFolders missing) {
    return open_folder(root, name, std::span(components).first(components.size() - 1), missing);
}

// What the entries so far have used of the limits.
struct ExtractBudget {
    const PackageExtractLimits& limits;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

platform::Error over_limit(std::string_view what, std::uint64_t limit) {
    return platform::make_error("update package is refused: it unpacks to more than " + std::to_string(limit) + " " +
                                std::string(what));
}

// A file writes at most `size` bytes, the size its header declared and the
// budget was charged with; libarchive keeps to it, and so does this.
Status write_file_data(archive* a, int fd, std::string_view name, std::uint64_t size_limit) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(a, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return archive_error(a, "read");
        if (offset < 0 || static_cast<std::uint64_t>(offset) > size_limit || size > size_limit - offset)
            return entry_error(name, "holds more data than its header declares");
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
            ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return entry_os_error(name, "written", written < 0 ? errno : EIO);
            bytes += written;
            size -= static_cast<std::size_t>(written);
            offset += written;
        }
    }
}

Status extract_entry(archive* a, archive_entry* entry, int root, ExtractBudget& budget) {
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return platform::make_error(std::string("update package has an entry without a name"));
    const std::string_view name(raw_name);
    const Components components = TRY(entry_components(name));
    const mode_t type = archive_entry_filetype(entry);

    if (++budget.entries > budget.limits.max_entries) return over_limit("entries", budget.limits.max_entries);
    if (components.size() > budget.limits.max_depth)
        return entry_error(name, "lies deeper than " + std::to_string(budget.limits.max_depth) + " folders");

    if (components.empty()) {
        if (type == AE_IFDIR && archive_entry_hardlink(entry) == nullptr) return {};
        return entry_error(name, "stands for the package folder itself");
    }
    const std::string& leaf = components.back();

    if (const char* link_target = archive_entry_hardlink(entry)) {
        const Components target = TRY(entry_components(link_target));
        if (target.empty()) return entry_error(name, "is a hard link to the package folder");
        UniqueFd target_parent = TRY(open_parent(root, name, target, MissingFolders::Fail));
        struct stat linked {};
        if (::fstatat(target_parent.get(), target.back().c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return entry_error(name, "is a hard link to an entry that is not in the package");
            return entry_os_error(name, "linked", errno);
        }
        if (!S_ISREG(linked.st_mode)) return entry_error(name, "is a hard link to something other than a file");
        UniqueFd parent = TRY(open_parent(root, name, components, MissingFolders::Create));
        // Without AT_SYMLINK_FOLLOW, as the target was judged: never through a link.
        if (::linkat(target_parent.get(), target.back().c_str(), parent.get(), leaf.c_str(), 0) != 0) {
            if (errno == ENOENT) return entry_error(name, "is a hard link to an entry that is not in the package");
            return entry_os_error(name, "linked", errno);
        }
        return {};
    }

    UniqueFd parent = TRY(open_parent(root, name, components, MissingFolders::Create));
    switch (type) {
        case AE_IFDIR: {
            if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0) {
                struct stat existing {};
                if (errno != EEXIST || ::fstatat(parent.get(), leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(existing.st_mode))
                    return entry_os_error(name, "created", errno == 0 ? EEXIST : errno);
            }
            if (::fchmodat(parent.get(), leaf.c_str(), installed_folder_mode(archive_entry_perm(entry)), 0) != 0)
                return entry_os_error(name, "given its permissions", errno);
            return {};
        }
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            TRY_STATUS(check_link_target(name, components, target));
            if (::symlinkat(target, parent.get(), leaf.c_str()) != 0) return entry_os_error(name, "created", errno);
            return {};
        }
        case AE_IFREG: {
            const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
            const std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
            if (size > budget.limits.max_total_bytes - budget.bytes)
                return over_limit("bytes", budget.limits.max_total_bytes);
            budget.bytes += size;
            UniqueFd file(
                ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file) return entry_os_error(name, "created", errno);
            TRY_STATUS(write_file_data(a, file.get(), name, size));
            if (::fchmod(file.get(), installed_file_mode(archive_entry_perm(entry))) != 0)
                return entry_os_error(name, "given its permissions", errno);
            return {};
        }
        default:
            return entry_error(name, "is a device file, fifo or socket");
    }
}

}  // namespace

namespace {

// The reading after the archive was opened, the same from memory and from a file.
template <typename Open>
Status extract_opened(const std::filesystem::path& dir, const PackageExtractLimits& limits, Open open) {
    UniqueFd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return platform::make_error("failed to open the update staging folder " + dir.string() + ": " +
                                    platform::os_error_text(errno));
    ArchivePtr reader(archive_read_new());
    if (!reader) return platform::make_error(std::string("update package could not be read: out of memory"));
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (open(reader.get()) != ARCHIVE_OK) return archive_error(reader.get(), "opened");
    ExtractBudget budget{limits};
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return archive_error(reader.get(), "read");
        TRY_STATUS(extract_entry(reader.get(), entry, root.get(), budget));
    }
}

}  // namespace

Status extract_update_package(std::string_view package, const std::filesystem::path& dir,
                              const PackageExtractLimits& limits) {
    return extract_opened(dir, limits,
                          [&](archive* a) { return archive_read_open_memory(a, package.data(), package.size()); });
}

Status extract_update_package_file(int package_fd, const std::filesystem::path& dir,
                                   const PackageExtractLimits& limits) {
    if (::lseek(package_fd, 0, SEEK_SET) != 0)
        return platform::make_error("update package could not be read: " + platform::os_error_text(errno));
    return extract_opened(dir, limits,
                          [&](archive* a) { return archive_read_open_fd(a, package_fd, kPackageReadBlockBytes); });
}

}  // namespace lumovane
