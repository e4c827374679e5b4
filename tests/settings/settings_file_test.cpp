/*
 * Runs the settings code against real temporary directories and judges it by what is left on disk:
 * contents, modes, links and stray files. The setters share one sequence of reading the current
 * file, changing it and saving the whole of it, so whatever stops the loader must stop them too
 * and leave the file alone. The locale setter also writes a small record beside the settings,
 * which tells a chosen "en" from the default one. Some tests change the umask or the environment,
 * which belong to the whole process, and put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/settings/runtime_config.h"
#include "tests/settings/settings_test_support.h"

// Reading, saving and the update sequence on a real directory.

namespace lumovane {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Cut off after the comma, 27 characters in, which is the column that the parse error reports.
const char kMalformed[] = "{\"active_profile\": \"local\",";

// Puts an environment variable back when the scope ends, also when an assertion returns early.
class EnvGuard {
public:
    // Only the pointer to the name is kept, so the name has to outlive the guard. The string
    // literals used here do.
    explicit EnvGuard(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        // Copied, because the storage getenv points to may change once the variable is set again.
        if (value != nullptr) saved_ = value;
    }
    ~EnvGuard() {
        // A variable that was set but empty is restored as empty; one that did not exist is
        // removed again.
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

std::filesystem::path file_in(const std::filesystem::path& dir) { return dir / "desktop-runtime.json"; }

// A file no reader can take fails the loader and every setter with the
// loader's error.
void expect_refused_by_every_reader(const std::filesystem::path& dir, const std::string& expected) {
    // Generic because the calls return different result types. A failed ASSERT leaves only this
    // lambda, so the remaining calls are still tried.
    const auto refused = [&](const char* call, const auto& result) {
        ASSERT_FALSE(result.ok()) << call;
        EXPECT_EQ(result.error(), expected) << call;
    };
    refused("load", load_desktop_runtime_config(dir));
    refused("locale", set_locale_setting(dir, "de"));
    refused("local profile", use_local_profile_setting(dir));
    refused("tray", set_tray_visible_setting(dir, false));
    refused("shortcut", clear_global_shortcut_setting(dir));
    // The change itself is valid; the call has to fail because the current file is read before the
    // change is applied.
    refused("update", update_desktop_runtime_config(dir, [](DesktopRuntimeConfig& c) { c.show_tray_icon = true; }));
}

// lstat describes a link itself and not what it points to. The mask drops the file type and keeps
// the permission bits with setuid, setgid and sticky. A path that cannot be examined gives 0,
// which none of the expected modes equals.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SettingsFile, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir tmp;
    auto dir = tmp.path() / "a" / "b" / "com.lumovane.desktop";
    auto loaded = load_desktop_runtime_config(dir);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, DesktopRuntimeConfig{});
    // Loading must not create even the topmost missing parent.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "a"));
    // A path component that is a file also gives the defaults.
    write_file(tmp.path() / "plain", "x");
    auto under_file = read_desktop_runtime_config_file(tmp.path() / "plain");
    ASSERT_TRUE(under_file.ok());
    EXPECT_EQ(*under_file, DesktopRuntimeConfig{});
}

TEST(SettingsFile, FirstSetterCreatesTheDirectoryAndWritesTheWholeFile) {
    TempDir tmp;
    auto dir = tmp.path() / "share" / "com.lumovane.desktop";
    // Under 022 a plain creation would give at most 0644 for the file and 0755 for directories, so
    // the 0600 and 0700 below must have been asked for. The old mask is put back before the first
    // assertion that could return.
    mode_t old_mask = ::umask(022);
    auto state = use_local_profile_setting(dir);
    ::umask(old_mask);
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(serialize_runtime_profile_state(*state), R"({"active_profile":"local","active_remote_server":null})");
    // The profile was local already, yet the setter writes a complete file with every default in
    // it.
    EXPECT_EQ(read_file(file_in(dir)), write_desktop_runtime_config(DesktopRuntimeConfig{}));
    // The user's alone under the usual umask, the new parent too.
    EXPECT_EQ(mode_of(file_in(dir)), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    // Only the file is left behind: no temporary files.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    // Exactly one entry also means that this setter leaves no locale record; only picking a locale
    // does that.
    EXPECT_EQ(entries, 1u);
}

TEST(SettingsFile, DirectoryInPlaceOfTheFileIsAnError) {
    TempDir tmp;
    // Creates a directory under the very name of the settings file.
    std::filesystem::create_directories(file_in(tmp.path()));
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
    // The setter reports the loader's error because it reads first; it must not try to put a file
    // in the directory's place.
    auto set = set_tray_visible_setting(tmp.path(), true);
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), "Is a directory (os error 21)");
}

// Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
// like any file could hang the application at its start.
TEST(SettingsFile, NamedPipeOrDeviceInPlaceOfTheFileIsAnErrorAtOnce) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo(file_in(tmp.path()).c_str(), 0600), 0);
    // Should the read wait for a writer, this one comes, so the case fails
    // rather than hangs.
    std::promise<void> done;
    // If both calls return promptly, the promise wakes this thread and it ends without touching
    // the pipe. After five seconds it opens the write end instead, which releases a blocked
    // reader. O_NONBLOCK makes that open fail when nobody is reading, so this thread cannot hang
    // either.
    std::thread late_writer([path = file_in(tmp.path()), finished = done.get_future()] {
        if (finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return;
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Closing without writing gives a waiting reader the end of the file.
        if (fd >= 0) ::close(fd);
    });
    auto loaded = load_desktop_runtime_config(tmp.path());
    auto set = set_locale_setting(tmp.path(), "de");
    // Both come before any assertion: an ASSERT that returned with the thread still joinable would
    // terminate the whole test program.
    done.set_value();
    late_writer.join();
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "not a regular file: it is a named pipe");
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), loaded.error());
    struct stat st {};
    // The refused setter must not have replaced the pipe with a regular file.
    ASSERT_EQ(::lstat(file_in(tmp.path()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    TempDir device;
    // Reading /dev/zero never reaches an end. The link also shows that the type is judged by what
    // the link leads to and not by the link.
    ASSERT_EQ(::symlink("/dev/zero", file_in(device.path()).c_str()), 0);
    auto zero = load_desktop_runtime_config(device.path());
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error(), "not a regular file: it is a character device");
}

// The settings file may be a link into a directory the user keeps elsewhere. A save has to replace
// the file behind it, not the link.
TEST(SettingsFile, SaveThroughASymbolicLinkReplacesItsFileAndKeepsTheLink) {
    struct {
        const char* name;
        bool target_exists;
    } cases[] = {{"a link to a file", true}, {"a dangling link", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto dir = tmp.path() / "com.lumovane.desktop";
        const auto elsewhere = tmp.path() / "dotfiles";
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(elsewhere);
        // The link names this file relative to its own directory, so "../dotfiles/lumovane.json"
        // has to be resolved from com.lumovane.desktop. Resolved from the working directory it
        // would lead somewhere else.
        const auto target = elsewhere / "lumovane.json";
        // In the dangling case nothing exists at the target, so the load gives the defaults and
        // the save has to create the file there.
        if (c.target_exists) write_file(target, write_desktop_runtime_config(DesktopRuntimeConfig{}));
        // Relative, as a link made by hand often is.
        ASSERT_EQ(::symlink("../dotfiles/lumovane.json", file_in(dir).c_str()), 0);
        auto set = set_locale_setting(dir, "fr");
        ASSERT_TRUE(set.ok()) << set.error();
        struct stat st {};
        ASSERT_EQ(::lstat(file_in(dir).c_str(), &st), 0);
        // A rename onto the link's own path would have left a regular file here.
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        DesktopRuntimeConfig expected;
        expected.locale = Locale::Fr;
        EXPECT_EQ(read_file(target), write_desktop_runtime_config(expected));
        EXPECT_EQ(mode_of(target), 0600u);
        // The temporary file was made beside the target and is gone.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), {}), 1);
        // Beside the link only the pick's record.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
        // The record belongs to the data directory, so it stays beside the link and does not
        // follow it to the target.
        EXPECT_EQ(names, (std::set<std::string>{"desktop-runtime.json", std::string(kLocalePickFileName)}));
    }
}

TEST(SettingsFile, StartMakesAnEarlierInstallPrivateAndRemovesKilledSavesTemporaryFiles) {
    TempDir tmp;
    const auto dir = tmp.path() / "com.lumovane.desktop";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    write_file(file_in(dir), write_desktop_runtime_config(DesktopRuntimeConfig{}));
    ::chmod(file_in(dir).c_str(), 0644);
    // Moves both times of an entry into the past. The flag makes a link age itself; without it the
    // settings file behind the link would be changed instead.
    const auto age = [](const std::filesystem::path& path, std::chrono::seconds back) {
        const timespec times[2] = {{::time(nullptr) - back.count(), 0}, {::time(nullptr) - back.count(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Five seconds beyond the threshold, so these entries clearly count as stale.
    const auto old = kStaleSettingsTempAge + std::chrono::seconds(5);
    enum class Kind { file, directory, link };
    // To be removed, an entry needs the settings file's name as prefix, then exactly six letters
    // or digits, and it must be a regular file and old enough. "short" has five characters,
    // "toolong" seven, and "ab-cd_" has six but with punctuation. The directory and the link carry
    // valid names and are spared for their type alone.
    struct {
        std::string name;
        Kind kind;
        std::chrono::seconds age;
        bool removed;
    } cases[] = {
        {".desktop-runtime.json.Ab3xYz", Kind::file, old, true},
        {".desktop-runtime.json.q1W2e3", Kind::file, old, true},
        // A save that may still be under way.
        {".desktop-runtime.json.Fresh1", Kind::file, std::chrono::seconds(0), false},
        {".desktop-runtime.json.short", Kind::file, old, false},
        {".desktop-runtime.json.toolong", Kind::file, old, false},
        {".desktop-runtime.json.ab-cd_", Kind::file, old, false},
        {".other.json.Ab3xYz", Kind::file, old, false},
        {".desktop-runtime.json.Dir123", Kind::directory, old, false},
        {".desktop-runtime.json.Lnk123", Kind::link, old, false},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        if (c.kind == Kind::file) write_file(path, "{");
        if (c.kind == Kind::directory) std::filesystem::create_directory(path);
        // Points at the settings file, so a cleanup that followed the link would show in the
        // content check below.
        if (c.kind == Kind::link) ::symlink("desktop-runtime.json", path.c_str());
        // Has to come after the creation, which sets the times to now.
        age(path, c.age);
    }
    // One call does both jobs: it narrows the modes that an earlier install left open and clears
    // away what killed saves left behind.
    keep_desktop_runtime_data_private(dir);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file_in(dir)), 0600u);
    EXPECT_EQ(read_file(file_in(dir)), write_desktop_runtime_config(DesktopRuntimeConfig{}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        // lstat fails only when the entry itself is gone; a link that is still there counts as
        // kept whatever its target.
        EXPECT_EQ(::lstat((dir / c.name).c_str(), &st) != 0, c.removed);
    }
}

TEST(SettingsFile, UnreadableFileIsAnError) {
    // Permission bits do not stop root, so the load would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir tmp;
    write_file(file_in(tmp.path()), write_desktop_runtime_config(DesktopRuntimeConfig{}));
    ::chmod(file_in(tmp.path()).c_str(), 0);
    // A file that exists but cannot be read must not pass for a missing one. With the defaults in
    // hand, the next save would overwrite the user's settings.
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Permission denied (os error 13)");
}

TEST(SettingsFile, MalformedFileFailsEverySetterAndStaysUntouched) {
    TempDir tmp;
    write_file(file_in(tmp.path()), kMalformed);
    expect_refused_by_every_reader(tmp.path(), "EOF while parsing a value at line 1 column 27");
    // The broken text has to survive each attempt, so that the user can still repair it.
    EXPECT_EQ(read_file(file_in(tmp.path())), kMalformed);
}

TEST(SettingsFile, LocaleSetterNormalizesAndKeepsOtherMembers) {
    TempDir tmp;
    DesktopRuntimeConfig start;
    start.show_tray_icon = true;
    // Values other than the defaults, so a save that forgot these members would be noticed.
    start.updates.ready_version = "1.6.0";
    ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), start).ok());
    // Surrounding spaces, letter case and the underscore do not matter, and the Portuguese of
    // Portugal ends up as the Brazilian locale.
    auto locale = set_locale_setting(tmp.path(), " PT_pt ");
    ASSERT_TRUE(locale.ok()) << locale.error();
    EXPECT_EQ(*locale, Locale::PtBr);
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_TRUE(loaded.ok());
    start.locale = Locale::PtBr;
    // Compares the whole configuration, so the locale is shown to be the only member that changed.
    EXPECT_EQ(*loaded, start);
    auto english = set_locale_setting(tmp.path(), "eng");
    ASSERT_TRUE(english.ok());
    EXPECT_EQ(*english, Locale::En);
}

// The file cannot tell a picked "en" from the default that every save
// writes: the locale counts as picked when it is another, or when the
// locale command's record says "en" was picked; no other save changes that.
TEST(SettingsFile, PickedLocaleOnlyThroughTheLocaleCommand) {
    // Each case is a list of steps applied in order to a fresh directory, followed by the question
    // which locale counts as picked.
    const DesktopRuntimeConfig defaults;
    DesktopRuntimeConfig older_german;
    older_german.locale = Locale::De;
    using Step = std::function<void(const std::filesystem::path&)>;
    // Stands for any save that is not about the locale: it writes "en" into a new file but must
    // not make it look picked.
    const Step tray = [](const std::filesystem::path& dir) { ASSERT_TRUE(set_tray_visible_setting(dir, true).ok()); };
    const auto pick = [](const char* tag) -> Step {
        return [tag](const std::filesystem::path& dir) { ASSERT_TRUE(set_locale_setting(dir, tag).ok()); };
    };
    // Writes the settings directly, as an earlier version would have left them, without a record.
    const auto file = [](const std::string& text) -> Step {
        return [text](const std::filesystem::path& dir) { write_file(file_in(dir), text); };
    };
    const auto record = [](const std::string& text) -> Step {
        return [text](const std::filesystem::path& dir) { write_file(dir / std::string(kLocalePickFileName), text); };
    };
    // A locale other than English in the file is enough by itself, while "en" needs a record that
    // says en. In "de picked, then en" the second pick stores En and renews the record, so En is
    // reported. A record that names another locale, is no locale or is too long counts for
    // nothing, and neither does a good record when the settings file cannot be read.
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::optional<Locale> picked;
    } cases[] = {
        {"no file", {}, std::nullopt},
        {"the default written by another save", {tray}, std::nullopt},
        {"the default written by an earlier version", {file(write_desktop_runtime_config(defaults))}, std::nullopt},
        {"another locale written by an earlier version", {file(write_desktop_runtime_config(older_german))},
         Locale::De},
        {"en picked", {pick("en")}, Locale::En},
        {"en picked, then another save", {pick("en"), tray}, Locale::En},
        {"an unknown tag picked, which stores en", {pick("tlh")}, Locale::En},
        {"de picked, then en", {pick("de"), pick("en-GB")}, Locale::En},
        {"en picked, then de", {pick("en"), tray, pick("de")}, Locale::De},
        {"a record of another locale beside the default", {tray, record("de\n")}, std::nullopt},
        {"a record that is no locale", {tray, record("english\n")}, std::nullopt},
        {"a record too long for one", {tray, record("en\n" + std::string(64, ' '))}, std::nullopt},
        {"en picked, then the file made malformed", {pick("en"), file(kMalformed)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const auto& step : c.steps) step(tmp.path());
        EXPECT_EQ(picked_locale_setting(tmp.path()), c.picked);
    }
    // The record holds the code of the last pick, the user's alone.
    TempDir tmp;
    // A known mask makes the 0600 expected below meaningful, since a plain creation could be
    // readable by others.
    const mode_t old_mask = ::umask(022);
    auto picked = set_locale_setting(tmp.path(), "pt");
    ::umask(old_mask);
    ASSERT_TRUE(picked.ok()) << picked.error();
    // The record holds the code of the resolved locale and a newline, not the tag as it was given:
    // "pt" becomes "pt-BR".
    EXPECT_EQ(read_file(tmp.path() / std::string(kLocalePickFileName)), "pt-BR\n");
    EXPECT_EQ(mode_of(tmp.path() / std::string(kLocalePickFileName)), 0600u);
    // A malformed file stops the pick before anything is recorded.
    TempDir malformed;
    write_file(file_in(malformed.path()), kMalformed);
    // The settings have to be read before the record is written. In the other order a failed pick
    // would leave "en" behind, and it would count as chosen once the file was repaired.
    ASSERT_FALSE(set_locale_setting(malformed.path(), "en").ok());
    EXPECT_FALSE(std::filesystem::exists(malformed.path() / std::string(kLocalePickFileName)));
}

// Far above any real settings file: refused as a malformed file is, by every
// reader and setter, without reading it into memory, and left as it is.
TEST(SettingsFile, OversizedFileIsRefusedUnreadAndStaysUntouched) {
    TempDir tmp;
    const std::filesystem::path path = file_in(tmp.path());
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extends the empty file to 1 GiB without writing data, so on common file systems it takes
        // almost no disk space.
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    // The message gives the limit and the path, not the actual size.
    const std::string expected =
        "settings file is larger than " + std::to_string(kMaxDesktopRuntimeConfigBytes) + " bytes: " + path.string();
    expect_refused_by_every_reader(tmp.path(), expected);
    EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{1} << 30);
    // This query has no error to return, so an unreadable file simply means that nothing was
    // picked.
    EXPECT_EQ(picked_locale_setting(tmp.path()), std::nullopt);

    // At the bound a file is read: white space may pad the object.
    DesktopRuntimeConfig german;
    // Not the default locale, so a reader that fell back to the defaults could not pass for one
    // that read the padded file.
    german.locale = Locale::De;
    const std::string text = write_desktop_runtime_config(german);
    // The padding fills the file to exactly the limit: the text's size plus the limit minus that
    // size.
    write_file(path, text + std::string(kMaxDesktopRuntimeConfigBytes - text.size(), ' '));
    auto padded = load_desktop_runtime_config(tmp.path());
    ASSERT_TRUE(padded.ok()) << padded.error();
    EXPECT_EQ(*padded, german);
    // One more space puts the file a single byte over the limit, and the same text is refused.
    write_file(path, text + std::string(kMaxDesktopRuntimeConfigBytes - text.size() + 1, ' '));
    auto over = load_desktop_runtime_config(tmp.path());
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), expected);
}

TEST(SettingsFile, TraySetterUnderBothProfiles) {
    TempDir tmp;
    auto shown = set_tray_visible_setting(tmp.path(), true);
    ASSERT_TRUE(shown.ok()) << shown.error();
    // Under the local profile the tray is available, whatever the stored wish says.
    EXPECT_EQ(serialize_shell_preferences(*shown), R"({"show_tray_icon":true,"tray_available":true,"runtime_profile":"local"})");
    // Also saved when the value does not change.
    std::filesystem::remove(file_in(tmp.path()));
    // The file is gone and false is the default, so nothing differs from what a load would give.
    // The setter has to write the file all the same.
    auto hidden = set_tray_visible_setting(tmp.path(), false);
    ASSERT_TRUE(hidden.ok());
    EXPECT_TRUE(std::filesystem::exists(file_in(tmp.path())));

    DesktopRuntimeConfig remote;
    remote.active_profile = RuntimeProfile::Remote;
    remote.show_tray_icon = true;
    remote.remote_server = RemoteServer{"a", "https://a.example", "https://a.example"};
    ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), remote).ok());
    // Taken from the disk after the save, so the later comparisons are byte for byte.
    const std::string before = read_file(file_in(tmp.path()));
    auto refused = set_tray_visible_setting(tmp.path(), true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Remote Runtime cannot use the local menu bar icon.");
    EXPECT_EQ(read_file(file_in(tmp.path())), before);
    // Turning the icon off is allowed under the remote profile, but the file keeps its bytes, just
    // as after the refusal.
    auto off = set_tray_visible_setting(tmp.path(), false);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(serialize_shell_preferences(*off), R"({"show_tray_icon":false,"tray_available":false,"runtime_profile":"remote"})");
    EXPECT_EQ(read_file(file_in(tmp.path())), before);
}

TEST(SettingsFile, UseLocalKeepsTheStoredServer) {
    TempDir tmp;
    DesktopRuntimeConfig remote;
    remote.active_profile = RuntimeProfile::Remote;
    remote.remote_server = RemoteServer{"a", "https://a.example", "https://a.example"};
    ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), remote).ok());
    // Only the active profile changes. The server stays stored and is still reported, so it is
    // there for a later return to it.
    auto state = use_local_profile_setting(tmp.path());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->active_profile, RuntimeProfile::Local);
    EXPECT_EQ(state->active_remote_server, remote.remote_server);
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_TRUE(loaded.ok());
    // The state handed back must be the one that a fresh load gives, not merely what the setter
    // meant to save.
    EXPECT_EQ(runtime_profile_state(*loaded), *state);
}

TEST(SettingsFile, ClearGlobalShortcutSetsItToNull) {
    TempDir tmp;
    DesktopRuntimeConfig config;
    config.global_shortcut = DesktopGlobalShortcutBinding{"KeyL", true, false, false, false};
    config.locale = Locale::Ko;
    ASSERT_TRUE(save_desktop_runtime_config(tmp.path(), config).ok());
    auto saved = clear_global_shortcut_setting(tmp.path());
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_FALSE(saved->global_shortcut.has_value());
    // The other members survive in the returned configuration, and the load below shows the same
    // for the file.
    EXPECT_EQ(saved->locale, Locale::Ko);
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, *saved);
    // Without a file: the defaults are written.
    TempDir empty;
    // Nothing exists yet, not even the directory. Clearing an absent shortcut still creates both.
    auto fresh = clear_global_shortcut_setting(empty.path() / "new");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(read_file(file_in(empty.path() / "new")), write_desktop_runtime_config(DesktopRuntimeConfig{}));
}

// Unknown keys do not make the file malformed, neither at the top level nor inside "updates". They
// get lost because a save writes only the members it knows.
TEST(SettingsFile, UnknownKeysAreDroppedByTheNextSave) {
    TempDir tmp;
    write_file(file_in(tmp.path()),
               R"({"active_profile":"local","show_tray_icon":false,"locale":"en","legacy":1,)"
               R"("updates":{"auto_check_enabled":true,"last_check_status":"idle","extra":[1]}})");
    ASSERT_TRUE(set_locale_setting(tmp.path(), "fr").ok());
    const std::string text = read_file(file_in(tmp.path()));
    EXPECT_EQ(text.find("legacy"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // The input did not have this key. An absent value is written as an explicit null, so the
    // saved file names it.
    EXPECT_NE(text.find("\"last_notified_ready_version\": null"), std::string::npos);
}

TEST(SettingsFile, UnwritableDirectoryFailsWithTheOsError) {
    TempDir tmp;
    write_file(tmp.path() / "file", "x");
    // Reading below a plain file gives the defaults, so the error can only come from the save,
    // which cannot create a directory there.
    auto under_file = use_local_profile_setting(tmp.path() / "file" / "dir");
    ASSERT_FALSE(under_file.ok());
    EXPECT_EQ(under_file.error(), "Not a directory (os error 20)");
    // Mode 0500 lets the owner look inside but not create entries. The load finds no file and
    // gives the defaults, then creating the new file is denied. Root would not be stopped, so the
    // case is left out for it.
    if (::geteuid() != 0) {
        auto locked = tmp.path() / "locked";
        std::filesystem::create_directory(locked);
        ::chmod(locked.c_str(), 0500);
        auto denied = use_local_profile_setting(locked);
        ASSERT_FALSE(denied.ok());
        EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
        EXPECT_FALSE(std::filesystem::exists(file_in(locked)));
    }
}

// The guards come before the first change, so the real values return at the end whichever
// assertion fails.
TEST(SettingsFile, DataDirectoryFollowsXdgDataHome) {
    EnvGuard home("HOME");
    EnvGuard xdg("XDG_DATA_HOME");
    TempDir tmp;
    ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
    auto dir = desktop_runtime_data_dir();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(*dir, tmp.path() / "com.lumovane.desktop");
    // The overloads without a directory have to use the one found from the environment, which is
    // checked on disk below.
    auto set = set_tray_visible_setting(true);
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "com.lumovane.desktop" / "desktop-runtime.json"));
    auto loaded = load_desktop_runtime_config();
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded->show_tray_icon);

    ::setenv("XDG_DATA_HOME", "relative/path", 1);
    ::setenv("HOME", tmp.path().c_str(), 1);
    // The base directory specification allows only absolute paths, so the relative value is
    // ignored and the directory under HOME is used.
    auto fallback = desktop_runtime_data_dir();
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(*fallback, tmp.path() / ".local/share/com.lumovane.desktop");

    // Without HOME the user's password entry names the home directory.
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    const passwd* entry = ::getpwuid(::getuid());
    // getpwuid gives null for a user without an entry, and the expected path below is built from
    // the entry.
    ASSERT_NE(entry, nullptr);
    auto from_entry = desktop_runtime_data_dir();
    ASSERT_TRUE(from_entry.ok()) << from_entry.error();
    EXPECT_EQ(*from_entry, std::filesystem::path(entry->pw_dir) / ".local/share/com.lumovane.desktop");
}

// Overlapping update sequences never lose each other's changes, and a
// concurrent load sees either the old or the new file, never a partial one.
TEST(SettingsFile, ConcurrentUpdatesLoseNothingAndReadersSeeWholeFiles) {
    TempDir tmp;
    // Eight writers with 25 rounds each add 200 letters in all, every writer its own, from 'a' to
    // 'h'.
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<bool> done{false};
    // Failures are counted rather than asserted, so the reader keeps loading beside the writers
    // until the end.
    std::atomic<int> reader_failures{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        // The first loads may come before any save. A missing file gives the defaults, so they
        // count as successes.
        while (!done.load()) {
            auto loaded = load_desktop_runtime_config(tmp.path());
            if (!loaded.ok()) reader_failures.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it. Everything else is
        // shared by reference and lives until the threads are joined.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // The new value depends on the old one. If two writers could start from the same
                // file, the later save would erase the other's letter and the log would end up
                // short.
                auto saved = update_desktop_runtime_config(tmp.path(), [&](DesktopRuntimeConfig& c) {
                    std::string log = c.updates.last_error.value_or("");
                    log.push_back(static_cast<char>('a' + t));
                    c.updates.last_error = log;
                });
                // A failure here ends only this writer's thread; its missing letters then break
                // the counts below as well.
                ASSERT_TRUE(saved.ok()) << saved.error();
            }
        });
    }
    // The reader is stopped only after the last writer has finished, so it overlaps with all the
    // saves.
    for (auto& w : writers) w.join();
    done.store(true);
    reader.join();
    EXPECT_EQ(reader_failures.load(), 0);
    // Without a single load, the absence of failures would say nothing.
    EXPECT_GT(reads.load(), 0);
    auto loaded = load_desktop_runtime_config(tmp.path());
    ASSERT_TRUE(loaded.ok());
    std::string log = loaded->updates.last_error.value_or("");
    // The length and the count per letter together rule out lost updates, repeated ones and stray
    // characters.
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(std::count(log.begin(), log.end(), static_cast<char>('a' + t)), kRounds);
    }
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        (void)entry;
        ++entries;
    }
    // After 200 saves only the settings file remains, with no temporary or lock file beside it.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace lumovane
