// Encrypted-data detection and the data directory archive, on real
// directories under a temporary root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "platform/core/random_hex.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/data_archive.h"
#include "src/runtime/credentials/encrypted_data.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

using platform::random_hex;
using test_support::TempDir;

// Creates the missing parent directories and then a one-byte file. The stream is a temporary, so
// the file is written and closed when the statement ends.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// The rows draw the line between names and file types. The exact name "benchmark.json" counts as a
// file, a directory or a link that leads somewhere. A longer name such as "benchmark.json.bak"
// counts only as a regular file. For the key check, ".tmp-1" counts and ".old" does not. Under
// "secrets/tls", only regular files directly inside count.
TEST(EncryptedDataTest, DetectionTable) {
    using Setup = std::function<void(const fs::path&)>;
    struct Case {
        const char* name;
        // Fills the root it is given, which is still empty at that point.
        Setup setup;
        bool expected;
    } cases[] = {
        {"empty", [](const fs::path&) {}, false},
        {"snapshot file", [](const fs::path& d) { touch(d / "connection_sets_snapshot.json"); }, true},
        {"benchmark file", [](const fs::path& d) { touch(d / "benchmark.json"); }, true},
        {"benchmark directory", [](const fs::path& d) { fs::create_directory(d / "benchmark.json"); }, true},
        {"key check file", [](const fs::path& d) { touch(d / "credential_vault_key_check.json"); }, true},
        {"link to a file", [](const fs::path& d) {
             // The target has a name that does not count by itself, so only the link can make the
             // answer true.
             touch(d / "elsewhere");
             fs::create_symlink(d / "elsewhere", d / "benchmark.json");
         }, true},
        {"dangling link", [](const fs::path& d) { fs::create_symlink(d / "none", d / "benchmark.json"); }, false},
        {"benchmark backup file", [](const fs::path& d) { touch(d / "benchmark.json.bak"); }, true},
        {"benchmark backup directory", [](const fs::path& d) { fs::create_directory(d / "benchmark.json.bak"); }, false},
        {"snapshot temp file", [](const fs::path& d) { touch(d / "connection_sets_snapshot.json.1"); }, true},
        {"key check old", [](const fs::path& d) { touch(d / "credential_vault_key_check.json.old"); }, false},
        {"key check temp", [](const fs::path& d) { touch(d / "credential_vault_key_check.json.tmp-1"); }, true},
        {"link with prefix", [](const fs::path& d) {
             // Unlike the exact name, a longer name is not followed through a link, even when the
             // target is a regular file.
             touch(d / "target");
             fs::create_symlink(d / "target", d / "benchmark.json.lnk");
         }, false},
        {"tls file", [](const fs::path& d) { touch(d / "secrets" / "tls" / "client.pem"); }, true},
        {"tls subdirectory only", [](const fs::path& d) { fs::create_directories(d / "secrets" / "tls" / "sub"); }, false},
        {"tls deeper file", [](const fs::path& d) { touch(d / "secrets" / "tls" / "sub" / "client.pem"); }, false},
        {"tls link only", [](const fs::path& d) {
             // The target lies outside "secrets/tls", so the link is the sole entry there, and it
             // does not count.
             touch(d / "target");
             fs::create_directories(d / "secrets" / "tls");
             fs::create_symlink(d / "target", d / "secrets" / "tls" / "client.pem");
         }, false},
        {"unrelated files", [](const fs::path& d) { touch(d / "desktop-runtime.json"); touch(d / "logs" / "x.log"); }, false},
    };
    for (const auto& c : cases) {
        // A new root for each row keeps the files of one setup from deciding the result of the
        // next.
        TempDir root;
        c.setup(root.path());
        auto found = encrypted_data_exists(root.path());
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
        EXPECT_EQ(found.value(), c.expected) << c.name;
    }

    // A directory that does not exist holds no encrypted data. That is a plain false, not an
    // error.
    TempDir missing_root;
    auto missing = encrypted_data_exists(missing_root.path() / "absent");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());

    // Puts a file where the "tls" directory belongs, so listing it fails with ENOTDIR, which is
    // 20. The failure has to be reported, because a false would claim that there is no encrypted
    // data.
    TempDir file_root;
    touch(file_root.path() / "secrets" / "tls");
    auto listing_error = encrypted_data_exists(file_root.path());
    ASSERT_FALSE(listing_error.ok());
    EXPECT_EQ(listing_error.error(), "Not a directory (os error 20)");
}

// Follows one data directory through archive, refused restore and restore. The steps depend on
// their order, since each starts from what the one before left on disk.
TEST(DataArchiveTest, ArchiveAndRestore) {
    TempDir root;
    const fs::path data = root.path() / "com.lumovane.desktop";
    touch(data / "benchmark.json");
    // 2026-12-14 04:03:36 UTC.
    const auto when = std::chrono::system_clock::from_time_t(1797221016);
    EXPECT_EQ(archive_time_stamp(when), "20261214T040336Z");

    auto archive = archive_app_data_dir(data, when);
    ASSERT_TRUE(archive.ok()) << archive.error();
    // The archive is placed beside the data directory, under the same parent.
    EXPECT_EQ(archive->parent_path(), root.path());
    // The 32 hex digits after the time keep apart two archives made within the same second.
    EXPECT_TRUE(std::regex_match(archive->filename().string(),
                                 std::regex(R"(com\.lumovane\.desktop\.backup-20261214T040336Z-[0-9a-f]{32})")))
        << *archive;
    // The directory is moved, not copied: the old path is gone and the content is found under the
    // new one.
    EXPECT_FALSE(fs::exists(data));
    EXPECT_TRUE(fs::exists(*archive / "benchmark.json"));

    // A new data directory appeared: the restore refuses and the archive stays.
    fs::create_directory(data);
    // The directory in the way is empty, and it still has to be refused. A POSIX rename would
    // silently replace an empty directory, so the rename alone does not give this result.
    auto refused = restore_app_data_dir(*archive, data);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot restore Lumovane data because the original path exists");
    EXPECT_TRUE(fs::exists(*archive / "benchmark.json"));

    // The refused attempt did not use up the archive, so the same one can be restored once the
    // path is free.
    fs::remove(data);
    ASSERT_TRUE(restore_app_data_dir(*archive, data).ok());
    EXPECT_TRUE(fs::exists(data / "benchmark.json"));
    EXPECT_FALSE(fs::exists(*archive));

    // A dangling link at the data path is never replaced either.
    auto second = archive_app_data_dir(data);
    ASSERT_TRUE(second.ok());
    // An existence test that follows links reports false for this one, so the restore has to look
    // at the link itself.
    fs::create_symlink(root.path() / "nowhere", data);
    auto over_link = restore_app_data_dir(*second, data);
    ASSERT_FALSE(over_link.ok());
    EXPECT_EQ(over_link.error(), "cannot restore Lumovane data because the original path exists");
    EXPECT_TRUE(fs::is_symlink(data));
}

// A link is refused even though it leads to a real directory. The last two paths have no parent to
// hold the archive or no name to build its name from.
TEST(DataArchiveTest, Refusals) {
    TempDir root;
    fs::create_directory(root.path() / "real");
    fs::create_directory_symlink(root.path() / "real", root.path() / "link");
    touch(root.path() / "file");
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {root.path() / "link", "Lumovane app data path is not a directory"},
        {root.path() / "file", "Lumovane app data path is not a directory"},
        {root.path() / "absent", "No such file or directory (os error 2)"},
        {"/", "Lumovane app data directory has no parent"},
        {root.path() / "real" / "..", "Lumovane app data directory has no name"},
    };
    for (const auto& c : cases) {
        auto archive = archive_app_data_dir(c.path);
        ASSERT_FALSE(archive.ok()) << c.path;
        EXPECT_EQ(archive.error(), c.error) << c.path;
    }
    // The refusals must leave everything in place, both the link and the directory it points to.
    EXPECT_TRUE(fs::is_symlink(root.path() / "link"));
    EXPECT_TRUE(fs::is_directory(root.path() / "real"));
}

// A valid key is exactly 64 hex digits, in upper or lower case.
TEST(CredentialKeyTest, Validity) {
    EXPECT_TRUE(is_valid_credential_key(std::string(64, 'a')));
    EXPECT_TRUE(is_valid_credential_key(std::string(32, 'F') + std::string(32, '0')));
    EXPECT_FALSE(is_valid_credential_key(std::string(63, 'a')));
    EXPECT_FALSE(is_valid_credential_key(std::string(65, 'a')));
    // The length is right here, so only the check of the characters can refuse the key.
    EXPECT_FALSE(is_valid_credential_key(std::string(63, 'a') + "g"));
    // The argument counts bytes, each written as two digits, so 16 gives 32.
    auto hex = random_hex(16);
    ASSERT_TRUE(hex.ok());
    EXPECT_TRUE(std::regex_match(hex.value(), std::regex("[0-9a-f]{32}")));
    // Two calls have to give different values; 16 random bytes agree by chance once in 2^128.
    EXPECT_NE(hex.value(), random_hex(16).value());
}

}  // namespace
}  // namespace lumovane
