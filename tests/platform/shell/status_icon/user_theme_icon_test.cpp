// The symbolic icon laid in the user's icon theme, over what may already
// lie where it goes: judged by what is on disk afterwards and by whether
// hosts are sent to the theme (by name), to the icon's own folder or to
// its pixmap.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/shell/status_icon/user_theme_icon.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using platform::shell::TemplateIcon;
using platform::shell::status_icon::lay_in_user_theme;
using platform::shell::status_icon::status_icon_file;
using platform::shell::status_icon::ThemeIconForm;
using platform::shell::status_icon::UserThemeIcon;
using test_support::read_file;

constexpr const char* kName = "lumovane-tray-symbolic";
const std::string kOwnDrawing = "<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M1 1h14v14H1z\"/></svg>\n";

void write(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Root writes into any folder: a folder that cannot be written is one that
// an ordinary user cannot write, so there the call runs as one.
UserThemeIcon lay_as_a_user(const TemplateIcon& icon, const fs::path& data_home) {
    if (::geteuid() != 0) return lay_in_user_theme(icon, data_home, false);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {ThemeIconForm::ByName, "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        constexpr uid_t kNobody = 65534;
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const UserThemeIcon laid = lay_in_user_theme(icon, data_home, false);
        const std::string answer = std::to_string(static_cast<int>(laid.form)) + laid.warning;
        ::_exit(::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty())
        return {ThemeIconForm::ByName, "the child failed"};
    return {static_cast<ThemeIconForm>(answer[0] - '0'), answer.substr(1)};
}

TEST(UserThemeIcon, WhateverLiesThereTheThemeEndsWithTheOwnIconOrHostsGetTheOwnFolder) {
    constexpr auto kByName = ThemeIconForm::ByName;
    struct Case {
        const char* name;
        std::function<void(const fs::path& target)> before;
        bool found_elsewhere = false;
        bool unwritable_folder = false;
        // Expected: how hosts are given the icon; what the target holds
        // then ("" for no file there); whether it is a new file of the user's.
        ThemeIconForm form;
        std::string after;
        bool written;
    };
    const auto nothing = [](const fs::path&) {};
    const Case cases[] = {
        {"missing", nothing, false, false, kByName, kOwnDrawing, true},
        {"missing, installed elsewhere", nothing, true, false, kByName, "", false},
        {"empty file", [](const fs::path& t) { write(t, ""); }, false, false, kByName, kOwnDrawing, true},
        {"empty file, installed elsewhere", [](const fs::path& t) { write(t, ""); }, true, false, kByName, kOwnDrawing,
         true},
        {"other drawing", [](const fs::path& t) { write(t, "<svg><circle r=\"3\"/></svg>"); }, false, false, kByName,
         kOwnDrawing, true},
        // An install's own copy (as scripts/install lays it) is left as it is.
        {"same drawing", [](const fs::path& t) { write(t, kOwnDrawing, 0644); }, false, false, kByName, kOwnDrawing,
         false},
        // Found by name, the folder would hide the icon's own tree.
        {"a folder", [](const fs::path& t) { fs::create_directories(t / "inside"); }, false, false,
         ThemeIconForm::Pixmap, "", false},
        {"a file where the folder belongs", [](const fs::path& t) { write(t.parent_path(), "not a folder"); }, false,
         false, ThemeIconForm::OwnFolder, "", false},
        {"an unwritable folder", [](const fs::path& t) { fs::create_directories(t.parent_path()); }, false, true,
         ThemeIconForm::OwnFolder, "", false},
        {"an unwritable folder with another drawing", [](const fs::path& t) { write(t, "old"); }, false, true,
         ThemeIconForm::Pixmap, "old", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::TempDir scratch;
        ASSERT_FALSE(scratch.path().empty());
        // Open to the user an unwritable folder is tried as.
        ::chmod(scratch.path().c_str(), 0755);
        const fs::path own = scratch.path() / "app" / "icons";
        write(own / status_icon_file(kName), kOwnDrawing);
        ::chmod((scratch.path() / "app").c_str(), 0755);
        const fs::path data_home = scratch.path() / "data";
        const fs::path target = data_home / "icons" / status_icon_file(kName);
        c.before(target);
        struct stat before {};
        const bool was_there = ::lstat(target.c_str(), &before) == 0;
        const TemplateIcon icon{kName, own.string()};
        UserThemeIcon laid;
        if (c.unwritable_folder) {
            ::chmod(data_home.c_str(), 0755);
            for (fs::path p = target.parent_path(); p != data_home; p = p.parent_path()) ::chmod(p.c_str(), 0755);
            ::chmod(target.parent_path().c_str(), 0555);
            laid = lay_as_a_user(icon, data_home);
        } else {
            laid = lay_in_user_theme(icon, data_home, c.found_elsewhere);
        }

        EXPECT_EQ(static_cast<int>(laid.form), static_cast<int>(c.form)) << laid.warning;
        // A warning exactly when hosts cannot find the icon by name; it
        // names the place.
        if (c.form == kByName) {
            EXPECT_EQ(laid.warning, "");
        } else {
            EXPECT_NE(laid.warning.find(target.string()), std::string::npos) << laid.warning;
        }
        std::error_code ignored;
        if (fs::is_regular_file(target, ignored)) {
            EXPECT_EQ(read_file(target), c.after);
        } else {
            EXPECT_EQ(c.after, "") << "no file at the target";
        }
        struct stat after {};
        const bool is_there = ::lstat(target.c_str(), &after) == 0;
        if (c.written) {
            ASSERT_TRUE(is_there);
            EXPECT_EQ(after.st_mode & 07777, 0600u);
            if (was_there)
                EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a new file, not written into";
            else
                EXPECT_EQ(mode_of(data_home / "icons"), 0700u) << "folders it makes are the user's alone";
        } else if (was_there) {
            ASSERT_TRUE(is_there);
            EXPECT_EQ(after.st_ino, before.st_ino) << "left as it was";
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_FALSE(is_there);
        }
        ::chmod(target.parent_path().c_str(), 0700);
    }
}

}  // namespace
