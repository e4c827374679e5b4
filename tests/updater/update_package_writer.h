/*
 * Turns a list of entry descriptions into the bytes of a gzip-compressed pax tar, built in a
 * std::string with no archive file on disk. The list can be written by hand or gathered by walking
 * a directory, and both ways end in the same writer. Names and link targets go to libarchive
 * without any filtering, so a test can describe an entry that no directory walk would yield.
 * Entries are written in list order, so a hard link belongs after the file it names.
 */
#pragma once
// Writes update packages (gzip'd tars) in memory for the tests, including
// entries no real package should hold.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumovane::testing {

struct PackageEntry {
    enum class Type { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    Type type = Type::File;
    std::string name;
    std::string content;  // a file's data, a link's target
    mode_t mode = 0644;
};

// libarchive's write callback. `out` is the client data given to archive_write_open and must be a
// std::string; returning the full size reports the whole block as taken.
inline la_ssize_t append_to_string(archive*, void* out, const void* data, size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

inline std::string make_update_package(const std::vector<PackageEntry>& entries) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    // A last-block size of 1 turns off padding to the full block size, so the string ends where
    // the gzip stream does.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &out, nullptr, append_to_string, nullptr);
    for (const PackageEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        using T = PackageEntry::Type;
        switch (e.type) {
        case T::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // Set before the header is written, because tar stores the size there and libarchive
            // accepts no more data than it declares.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case T::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case T::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case T::Hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case T::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdev(entry, makedev(1, 3));
            break;
        case T::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        archive_write_header(writer, entry);
        if (e.type == T::File) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A package of everything under `dir`, named relative to it (links kept as links).
inline std::string make_update_package_from_tree(const std::filesystem::path& dir) {
    std::vector<PackageEntry> entries;
    // Directory symlinks are not followed by default, and a folder comes before its contents.
    for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::end(it); ++it) {
        const std::filesystem::path& path = it->path();
        PackageEntry e;
        e.name = std::filesystem::relative(path, dir).string();
        // lstat describes the link itself; stat would describe its target and the symlink branch
        // would never be taken.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100755
        // becomes 0755.
        e.mode = info.st_mode & 07777;
        if (S_ISLNK(info.st_mode)) {
            e.type = PackageEntry::Type::Symlink;
            e.content = std::filesystem::read_symlink(path).string();
        } else if (S_ISDIR(info.st_mode)) {
            e.type = PackageEntry::Type::Folder;
        } else {
            e.content.resize(static_cast<std::size_t>(info.st_size));
            std::ifstream(path, std::ios::binary).read(e.content.data(), static_cast<std::streamsize>(e.content.size()));
        }
        entries.push_back(std::move(e));
    }
    return make_update_package(entries);
}

}  // namespace lumovane::testing
