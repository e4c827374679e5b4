// Unpacking and swapping an update package into a temporary install tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "src/updater/update_install.h"
#include "tests/settings/settings_test_support.h"
#include "tests/updater/update_package_writer.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using T = PackageEntry::Type;

// root/app is an install tree; root/outside is what an escaping entry would hit.
struct InstallTree {
    TempDir root;
    fs::path app = root.path() / "app";
    fs::path outside = root.path() / "outside";
    InstallTree() {
        fs::create_directories(app / "desktop-release" / "bin");
        fs::create_directories(outside);
        write_file(app / "lumovane-desktop", "old program");
        ::chmod((app / "lumovane-desktop").c_str(), 0755);
        write_file(app / "desktop-release" / "bin" / "lumovane_desktop", "old runtime");
        write_file(outside / "target", "outside");
    }
    std::set<std::string> names(const fs::path& dir) const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            out.insert(fs::relative(entry.path(), dir).string());
        return out;
    }
};

const PackageEntry kProgram{T::File, "lumovane-desktop", "new program", 0755};

TEST(UpdatePackageStaging, RefusesWhatWouldLeaveTheTreeOrIsNoProgram) {
    struct Case {
        const char* what;
        std::vector<PackageEntry> entries;
        const char* error;  // a part of the refusal's text
    } cases[] = {
        {"absolute path", {kProgram, {T::File, "/tmp/evil", "x"}}, "\"/tmp/evil\" has an absolute path"},
        {"dot-dot", {kProgram, {T::File, "../outside/evil", "x"}}, "leaves the package folder"},
        {"dot-dot inside a name", {kProgram, {T::File, "a/../../outside/evil", "x"}}, "leaves the package folder"},
        {"symlink out", {kProgram, {T::Symlink, "desktop-release/out", "../../outside"}}, "links outside the package"},
        {"absolute symlink", {kProgram, {T::Symlink, "etc", "/etc"}}, "links to an absolute path"},
        {"symlink climbing after a name", {kProgram, {T::Symlink, "d/l", "x/../../outside"}}, "after a folder name"},
        {"write through an inner symlink",
         {kProgram, {T::Folder, "sub", "", 0755}, {T::Symlink, "via", "sub"}, {T::File, "via/file", "x"}},
         "lies under a link"},
        {"hard link out", {kProgram, {T::Hardlink, "h", "../outside/target"}}, "leaves the package folder"},
        {"absolute hard link", {kProgram, {T::Hardlink, "h", "/etc/hostname"}}, "has an absolute path"},
        {"hard link to nothing", {kProgram, {T::Hardlink, "h", "missing"}}, "not in the package"},
        {"device file", {kProgram, {T::CharDevice, "null", ""}}, "is a device file"},
        {"fifo", {kProgram, {T::Fifo, "pipe", ""}}, "is a device file, fifo or socket"},
        {"no program", {{T::Folder, "desktop-release", "", 0755}}, "update package has no lumovane-desktop"},
        {"program not executable", {{T::File, "lumovane-desktop", "x", 0644}}, "is not an executable file"},
        {"program a symlink",
         {{T::File, "real", "x", 0755}, {T::Symlink, "lumovane-desktop", "real"}},
         "is not an executable file"},
        {"not a package", {}, "could not be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTree tree;
        const auto before = tree.names(tree.root.path());
        std::string package = c.entries.empty() ? std::string("not a tar") : make_update_package(c.entries);
        auto staged = StagedUpdate::stage(tree.app, package);
        ASSERT_FALSE(staged.ok());
        EXPECT_NE(staged.error().find(c.error), std::string::npos) << staged.error();
        // Nothing escaped, the tree is untouched and the staging folder is gone.
        EXPECT_EQ(tree.names(tree.root.path()), before);
        EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "old program");
        EXPECT_EQ(read_file(tree.outside / "target"), "outside");
    }
}

TEST(UpdatePackageStaging, SwapPutsTheNewTreeInPlaceAndRemovesTheOld) {
    InstallTree tree;
    // What a crash before an earlier swap left behind.
    fs::create_directories(update_staging_dir(tree.app) / "half");
    const std::string package = make_update_package({
        {T::Folder, "./", "", 0755},
        kProgram,
        {T::File, "desktop-release/bin/lumovane_desktop", "new runtime", 04755},
        {T::Symlink, "desktop-release/bin/start", "lumovane_desktop"},
        {T::Symlink, "desktop-release/lib/up", "../bin/lumovane_desktop"},
        {T::Hardlink, "desktop-release/copy", "desktop-release/bin/lumovane_desktop"},
        {T::Folder, "empty", "", 0500},
    });
    auto staged = StagedUpdate::stage(tree.app, package);
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_FALSE(fs::exists(update_staging_dir(tree.app) / "half"));
    EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "old program");

    ASSERT_TRUE(staged->swap().ok());
    EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "new program");
    EXPECT_EQ(read_file(tree.app / "desktop-release/lib/up"), "new runtime");
    EXPECT_EQ(read_file(tree.app / "desktop-release/copy"), "new runtime");
    EXPECT_EQ(fs::read_symlink(tree.app / "desktop-release/bin/start"), "lumovane_desktop");
    struct stat info {};
    ASSERT_EQ(::stat((tree.app / "desktop-release/bin/lumovane_desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-id bits are dropped";
    EXPECT_EQ(read_file(update_staging_dir(tree.app) / "lumovane-desktop"), "old program");
    staged->remove_staging();
    EXPECT_FALSE(fs::exists(update_staging_dir(tree.app)));
}

TEST(UpdatePackageStaging, RefusesAFolderThatIsNoInstallTree) {
    InstallTree tree;
    const std::string package = make_update_package({kProgram});
    struct Case {
        fs::path dir;
        const char* error;
    } cases[] = {
        {tree.outside, "holds no desktop-release folder"},
        {tree.root.path() / "missing", "is not a folder"},
        {tree.outside / "target" / "app", "is not a folder"},
        {"/", "not a folder of its own"},
    };
    for (const Case& c : cases) {
        auto staged = StagedUpdate::stage(c.dir, package);
        ASSERT_FALSE(staged.ok()) << c.dir;
        EXPECT_NE(staged.error().find(c.error), std::string::npos) << staged.error();
    }
    EXPECT_EQ(tree.names(tree.outside), std::set<std::string>{"target"});
}

}  // namespace
}  // namespace lumovane::testing
