// Unpacking and swapping an update package into a temporary install tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "src/updater/package_extract.h"
#include "src/updater/update_install.h"
#include "tests/settings/settings_test_support.h"
#include "tests/updater/update_package_writer.h"

namespace lumovane::testing {
namespace {

namespace fs = std::filesystem;
using T = PackageEntry::Type;

// root/app is an install tree; root/outside is what an escaping entry would hit.
struct InstallTree {
    // Declared first because app and outside are built from it, and destroyed last, which removes
    // the whole tree.
    TempDir root;
    fs::path app = root.path() / "app";
    fs::path outside = root.path() / "outside";
    InstallTree() {
        fs::create_directories(app / "desktop-release" / "bin");
        fs::create_directories(outside);
        write_file(app / "lumovane-desktop", "old program");
        ::chmod((app / "lumovane-desktop").c_str(), 0755);
        write_file(app / "lumovane-desktop-shell", "old shell");
        ::chmod((app / "lumovane-desktop-shell").c_str(), 0755);
        write_file(app / "desktop-release" / "bin" / "lumovane_desktop", "old runtime");
        ::chmod((app / "desktop-release" / "bin" / "lumovane_desktop").c_str(), 0755);
        write_file(outside / "target", "outside");
    }
    // Lists everything below dir by relative path, so two calls can be compared to find added or
    // missing entries. Links are listed but not followed. Contents are not compared; the tests
    // read the files that matter themselves.
    std::set<std::string> names(const fs::path& dir) const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            out.insert(fs::relative(entry.path(), dir).string());
        return out;
    }
};

// stage() wants all three of these in a package. The cases below leave one out or replace it to
// reach the refusal for that part.
const PackageEntry kProgram{T::File, "lumovane-desktop", "new program", 0755};
const PackageEntry kShell{T::File, "lumovane-desktop-shell", "new shell", 0755};
const PackageEntry kRuntime{T::File, "desktop-release/bin/lumovane_desktop", "new runtime", 0755};

// Most of the cases with a bad entry also lack the shell and the runtime, yet the expected text is
// about the entry: entries are judged while they are unpacked, and completeness only afterwards.
TEST(UpdatePackageStaging, RefusesWhatWouldLeaveTheTreeOrIsNoProgram) {
    struct Case {
        const char* what;
        // Order matters, as entries are unpacked in turn: the link "via" must come before
        // "via/file" for the write to meet it. For "desktop-release/out" the target
        // "../../outside" goes one step up to the package's top and a second step out of it.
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
        // The link is accepted where it lies; a hard link to it would put the
        // same link at the top, where "../../outside" leaves the tree.
        {"hard link to a deep symlink",
         {kProgram, {T::Symlink, "a/b/up", "../../outside"}, {T::Hardlink, "up", "a/b/up"}},
         "\"up\" is a hard link to something other than a file"},
        {"hard link to a folder",
         {kProgram, {T::Folder, "d", "", 0755}, {T::Hardlink, "h", "d"}},
         "is a hard link to something other than a file"},
        {"device file", {kProgram, {T::CharDevice, "null", ""}}, "is a device file"},
        {"fifo", {kProgram, {T::Fifo, "pipe", ""}}, "is a device file, fifo or socket"},
        {"no program", {kRuntime}, "update package holds no lumovane-desktop"},
        // The launcher would exec nothing.
        {"no shell", {kProgram, kRuntime}, "update package holds no lumovane-desktop-shell"},
        {"shell not executable",
         {kProgram, {T::File, "lumovane-desktop-shell", "x", 0644}, kRuntime},
         "holds a lumovane-desktop-shell that is not an executable file"},
        {"program not executable", {{T::File, "lumovane-desktop", "x", 0644}, kRuntime}, "is not an executable file"},
        {"program a symlink",
         {{T::File, "real", "x", 0755}, {T::Symlink, "lumovane-desktop", "real"}, kRuntime},
         "is not an executable file"},
        // Such a tree would install, and then no later install would accept it.
        {"no runtime release", {kProgram}, "update package holds no desktop-release folder"},
        {"no runtime start script",
         {kProgram, kShell, {T::Folder, "desktop-release/bin", "", 0755}},
         "update package holds no desktop-release/bin/lumovane_desktop"},
        {"runtime start script not executable",
         {kProgram, kShell, {T::File, "desktop-release/bin/lumovane_desktop", "x", 0644}},
         "holds a desktop-release/bin/lumovane_desktop that is not an executable file"},
        {"not a package", {}, "could not be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTree tree;
        // Taken over the whole root, so that a staging folder left behind or a file written beside
        // app shows up as a difference.
        const auto before = tree.names(tree.root.path());
        // An empty entry list stands for bytes that are no archive at all.
        std::string package = c.entries.empty() ? std::string("not a tar") : make_update_package(c.entries);
        auto staged = StagedUpdate::stage(tree.app, package);
        ASSERT_FALSE(staged.ok());
        EXPECT_NE(staged.error().find(c.error), std::string::npos) << staged.error();
        // Nothing escaped, the tree is untouched and the staging folder is gone.
        EXPECT_EQ(tree.names(tree.root.path()), before);
        // The name sets cannot show a file that was overwritten in place, so the two contents are
        // checked as well.
        EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "old program");
        EXPECT_EQ(read_file(tree.outside / "target"), "outside");
    }
}

// One ustar header for a file of `size` bytes, and none of its data: what a
// bomb's header says is all the extraction may look at before refusing.
std::string tar_header_only(const std::string& name, uint64_t size) {
    // A tar header is one block of 512 bytes. Starting from zeros leaves each text field ended by
    // a NUL without writing one.
    std::string header(512, '\0');
    // Replaces as many bytes as it writes, so the header keeps its length as long as the text fits
    // behind at.
    auto put = [&](std::size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    char octal[16];
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size is written as 11 octal digits, enough for sizes below 8 GiB. The test's 3 << 30
    // becomes 30000000000, which just fills the field.
    std::snprintf(octal, sizeof octal, "%011llo", static_cast<unsigned long long>(size));
    put(124, octal);
    put(136, "00000000000");
    header[156] = '0';
    put(257, "ustar");
    put(263, "00");
    // The checksum is defined with its own field read as eight spaces, so they must be in place
    // before the bytes are added up.
    put(148, "        ");
    unsigned sum = 0;
    // Read as unsigned char, since bytes above 127 would otherwise count as negative where char is
    // signed.
    for (unsigned char c : header) sum += c;
    std::snprintf(octal, sizeof octal, "%06o", sum);
    // Writes six digits and a NUL over the first seven spaces; the eighth stays a space, as the
    // format has it. A wrong sum would get the header rejected as damaged before its size was
    // considered.
    header.replace(148, 7, std::string(octal) + '\0');
    return header;
}

TEST(UpdatePackageStaging, ABombIsRefusedAtItsHeaderAndTheStagingFolderGoes) {
    InstallTree tree;
    const auto before = tree.names(tree.root.path());
    // 3 << 30 is 3221225472 bytes, above the limit of 2147483648. No data follows the header, so a
    // refusal that names the limit must come from the declared size.
    auto staged = StagedUpdate::stage(tree.app, tar_header_only("huge", 3ull << 30));
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error(), "update package is refused: it unpacks to more than 2147483648 bytes");
    EXPECT_EQ(tree.names(tree.root.path()), before);
    EXPECT_FALSE(fs::exists(update_staging_dir(tree.app)));
}

TEST(UpdatePackageExtraction, CapsOnBytesEntriesAndDepthHoldBeforeAnythingIsWritten) {
    // In order: 100 bytes, 4 entries and 3 levels of path, small enough for a case to reach each
    // one with a few entries.
    const PackageExtractLimits limits{100, 4, 3};
    const std::string fifty(50, 'x');
    struct Case {
        const char* what;
        std::vector<PackageEntry> entries;
        const char* error;           // empty: unpacks
        // Extraction stops at the entry that breaks a cap and leaves the earlier ones where they
        // are: with 50 + 51 = 101 bytes, "a" stays and "b" is not created. Clearing the folder is
        // the work of stage(), not of extract_update_package().
        std::set<std::string> tree;  // what the folder holds afterwards
    } cases[] = {
        {"exactly at every cap", {{T::File, "a", fifty}, {T::File, "d/e/f", fifty}}, "", {"a", "d", "d/e", "d/e/f"}},
        {"one byte more",
         {{T::File, "a", fifty}, {T::File, "b", fifty + "x"}},
         "update package is refused: it unpacks to more than 100 bytes",
         {"a"}},
        {"one entry more",
         {{T::Folder, "d", "", 0755},
          {T::File, "d/1", ""},
          {T::File, "d/2", ""},
          {T::File, "d/3", ""},
          {T::Symlink, "d/4", "1"}},
         "update package is refused: it unpacks to more than 4 entries",
         {"d", "d/1", "d/2", "d/3"}},
        {"one folder deeper",
         {{T::File, "a/b/c/d", "x"}},
         "update package entry \"a/b/c/d\" lies deeper than 3 folders",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto extracted = extract_update_package(make_update_package(c.entries), dir.path(), limits);
        if (*c.error == '\0') {
            EXPECT_TRUE(extracted.ok()) << extracted.error();
        } else {
            ASSERT_FALSE(extracted.ok());
            EXPECT_EQ(extracted.error(), c.error);
        }
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            names.insert(fs::relative(entry.path(), dir.path()).string());
        EXPECT_EQ(names, c.tree);
    }
}

TEST(UpdatePackageStaging, SwapPutsTheNewTreeInPlaceAndRemovesTheOld) {
    InstallTree tree;
    // What a crash before an earlier swap left behind.
    fs::create_directories(update_staging_dir(tree.app) / "half");
    // Covers the unusual entries that are allowed: the archive's own top folder, links that stay
    // inside the tree, a hard link to an earlier file and a folder its owner cannot write to.
    // "desktop-release/lib/up" goes up one step and stays within desktop-release.
    const std::string package = make_update_package({
        {T::Folder, "./", "", 0755},
        kProgram,
        kShell,
        {T::File, "desktop-release/bin/lumovane_desktop", "new runtime", 04755},
        {T::Symlink, "desktop-release/bin/start", "lumovane_desktop"},
        {T::Symlink, "desktop-release/lib/up", "../bin/lumovane_desktop"},
        {T::Hardlink, "desktop-release/copy", "desktop-release/bin/lumovane_desktop"},
        {T::Folder, "empty", "", 0500},
    });
    auto staged = StagedUpdate::stage(tree.app, package);
    ASSERT_TRUE(staged.ok()) << staged.error();
    // stage() clears the staging folder first, so leftovers cannot get into the new tree.
    EXPECT_FALSE(fs::exists(update_staging_dir(tree.app) / "half"));
    // Staging alone leaves the install as it was; the change happens in swap().
    EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "old program");

    ASSERT_TRUE(staged->swap().ok());
    EXPECT_EQ(read_file(tree.app / "lumovane-desktop"), "new program");
    // Reading goes through the link, so this also shows that its relative target still resolves
    // after the tree has moved.
    EXPECT_EQ(read_file(tree.app / "desktop-release/lib/up"), "new runtime");
    EXPECT_EQ(read_file(tree.app / "desktop-release/copy"), "new runtime");
    EXPECT_EQ(fs::read_symlink(tree.app / "desktop-release/bin/start"), "lumovane_desktop");
    struct stat info {};
    ASSERT_EQ(::stat((tree.app / "desktop-release/bin/lumovane_desktop").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "set-id bits are dropped";
    // swap() exchanges the two trees, so the old one now lies at the staging path. It stays there
    // until remove_staging() is called.
    EXPECT_EQ(read_file(update_staging_dir(tree.app) / "lumovane-desktop"), "old program");
    staged->remove_staging();
    EXPECT_FALSE(fs::exists(update_staging_dir(tree.app)));
}

// The installed tree keeps the archive's modes less write for group and
// others and the set-id and sticky bits, whatever the umask: what the
// release keeps to its owner stays so. Folders stay open to their owner;
// those the archive only implies are 0755. The tree's own folder keeps the
// install folder's mode without write for others.
TEST(UpdatePackageStaging, ModesAreTheArchivesLessWriteForOthersAndSpecialBits) {
    InstallTree tree;
    ::chmod(tree.app.c_str(), 0775);
    // With this umask a file created as 0755 would end up 0700, so modes that come out right must
    // have been set explicitly. The umask belongs to the whole process and is restored before the
    // first ASSERT can leave the test.
    const mode_t umask_before = ::umask(077);
    const std::string package = make_update_package({
        {T::Folder, "./", "", 0777},
        {T::File, "lumovane-desktop", "new program", 0777},
        {T::File, "lumovane-desktop-shell", "new shell", 0777},
        {T::Folder, "desktop-release", "", 0777},
        {T::File, "desktop-release/bin/lumovane_desktop", "new runtime", 04755},
        {T::File, "desktop-release/shared", "x", 0666},
        {T::File, "desktop-release/private", "x", 0600},
        {T::File, "desktop-release/group-exec", "x", 0710},
        {T::File, "desktop-release/setgid", "x", 02644},
        {T::Folder, "desktop-release/closed", "", 0500},
        {T::Folder, "desktop-release/own", "", 0700},
        {T::File, "desktop-release/own/program", "x", 0700},
        {T::File, "desktop-release/own/read-only", "x", 0400},
        {T::Folder, "desktop-release/sticky", "", 01777},
        {T::File, "implied/deeper/file", "x", 0644},
    });
    auto staged = StagedUpdate::stage(tree.app, package);
    ::umask(umask_before);
    ASSERT_TRUE(staged.ok()) << staged.error();
    // Write for group and others is taken away: 0666 becomes 0644 and 0777 becomes 0755. Special
    // bits go too, so 02644 becomes 0644 and 01777 becomes 0755. Folders gain full owner access,
    // which turns 0500 into 0700, while the file with 0400 keeps its mode. The empty name stands
    // for the tree's own folder.
    const struct {
        const char* name;
        mode_t mode;
    } expected[] = {
        {"", 0755},
        {"lumovane-desktop", 0755},
        {"lumovane-desktop-shell", 0755},
        {"desktop-release", 0755},
        {"desktop-release/bin", 0755},
        {"desktop-release/bin/lumovane_desktop", 0755},
        {"desktop-release/shared", 0644},
        {"desktop-release/private", 0600},
        {"desktop-release/group-exec", 0710},
        {"desktop-release/setgid", 0644},
        {"desktop-release/closed", 0700},
        {"desktop-release/own", 0700},
        {"desktop-release/own/program", 0700},
        {"desktop-release/own/read-only", 0400},
        {"desktop-release/sticky", 0755},
        {"implied", 0755},
        {"implied/deeper", 0755},
        {"implied/deeper/file", 0644},
    };
    for (const auto& e : expected) {
        struct stat info {};
        // Looks at the staged tree, since no swap takes place in this test. lstat reports on the
        // entry itself and would not follow a link.
        ASSERT_EQ(::lstat((staged->staging_dir() / e.name).c_str(), &info), 0) << e.name;
        EXPECT_EQ(info.st_mode & 07777, e.mode) << e.name;
    }
}

TEST(UpdatePackageStaging, RefusesAFolderThatIsNoInstallTree) {
    InstallTree tree;
    // This package is incomplete as well, yet the errors expected below are about the folder, so
    // the folder is judged first.
    const std::string package = make_update_package({kProgram});
    struct Case {
        // The third path runs through "target", which is a file, so nothing can exist below it.
        // "/" is a folder but has no parent of its own in which another tree could take its place.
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
    // A refused folder is left as it was, with nothing added inside it.
    EXPECT_EQ(tree.names(tree.outside), std::set<std::string>{"target"});
}

}  // namespace
}  // namespace lumovane::testing
