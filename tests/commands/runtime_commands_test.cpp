/*
 * Checks what the settings commands answer and what they leave on disk, and separately how the app
 * icon is picked and encoded. The fixture points XDG_DATA_HOME at a temporary directory before
 * each test, so the commands work on a settings file that the test can write, read back or find
 * absent. Answers are turned into compact JSON text and compared whole, which fixes key order as
 * well as values. The icon tests need neither the fixture nor the file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/json/json_writer.h"
#include "src/commands/runtime_commands.h"
#include "src/settings/runtime_config.h"
#include "tests/settings/settings_test_support.h"

namespace lumovane {
namespace {

using testing::TempDir;

// The settings commands against a real file under a temporary XDG_DATA_HOME.
class RuntimeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the setenv that follows may invalidate the pointer from
        // getenv.
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        ::setenv("XDG_DATA_HOME", tmp_.path().c_str(), 1);
    }
    // Restores the old value, or removes the variable if there was none; an empty value would not
    // be the same as an unset one.
    void TearDown() override {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    std::filesystem::path file() const { return tmp_.path() / "com.lumovane.desktop" / "desktop-runtime.json"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(file().parent_path());
        testing::write_file(file(), text);
    }
    // An error becomes text as well, so a failed command shows its message in the comparison
    // instead of stopping the test.
    static std::string text(const platform::Result<platform::json::Value>& answer) {
        if (!answer) return "error: " + answer.error();
        platform::json::Writer writer(platform::json::Style::Compact);
        writer.value(*answer);
        return writer.take();
    }

    TempDir tmp_;
    std::optional<std::string> saved_;
};

constexpr const char* kLocalNoServer = R"({"active_profile":"local","active_remote_server":null})";
constexpr const char* kLocalPreferences = R"({"show_tray_icon":false,"tray_available":true,"runtime_profile":"local"})";

TEST_F(RuntimeCommands, WithoutAFileTheDefaultsAnswerAndNothingIsCreated) {
    EXPECT_EQ(text(runtime_profile_command()), kLocalNoServer);
    EXPECT_EQ(text(shell_preferences_command()), kLocalPreferences);
    // The directory is checked, not just the file: reading the settings must not create it.
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
}

TEST_F(RuntimeCommands, SavedServerIsReportedUnderEitherProfile) {
    const std::string server =
        R"({"name":"Lab","base_url":"https://runtime.example:8443","trusted_origin":"https://runtime.example:8443"})";
    // Only scheme, host and port of the address are kept; "/app?x=1" is dropped from both fields.
    EXPECT_EQ(text(runtime_save_remote_command("https://runtime.example:8443/app?x=1", std::string("Lab"))),
              R"({"active_profile":"remote","active_remote_server":)" + server + "}");
    EXPECT_EQ(text(runtime_profile_command()), R"({"active_profile":"remote","active_remote_server":)" + server + "}");
    // Going back to local changes the active profile and keeps the saved server; the next call
    // reads the same state again.
    EXPECT_EQ(text(runtime_use_local_command()), R"({"active_profile":"local","active_remote_server":)" + server + "}");
    EXPECT_EQ(text(runtime_profile_command()), R"({"active_profile":"local","active_remote_server":)" + server + "}");
}

TEST_F(RuntimeCommands, RemoteProfileReportsTheTrayOffWhateverIsStored) {
    DesktopRuntimeConfig config;
    config.active_profile = RuntimeProfile::Remote;
    config.show_tray_icon = true;
    // Takes the directory, not the file path, and stores the tray as on, so the false below comes
    // from the profile.
    ASSERT_TRUE(save_desktop_runtime_config(file().parent_path(), config).ok());
    EXPECT_EQ(text(shell_preferences_command()),
              R"({"show_tray_icon":false,"tray_available":false,"runtime_profile":"remote"})");
    config.active_profile = RuntimeProfile::Local;
    ASSERT_TRUE(save_desktop_runtime_config(file().parent_path(), config).ok());
    EXPECT_EQ(text(shell_preferences_command()),
              R"({"show_tray_icon":true,"tray_available":true,"runtime_profile":"local"})");
}

TEST_F(RuntimeCommands, BadSettingsRejectAndAreLeftAsTheyWere) {
    const std::string broken = R"({"active_profile":"moon"})";
    write(broken);
    // All four commands run while this list is built, the two that write included, so the file
    // comparison after the loop covers each of them.
    for (auto answer : {runtime_profile_command(), shell_preferences_command(), runtime_use_local_command(),
                        runtime_save_remote_command("https://runtime.example", std::nullopt)}) {
        ASSERT_FALSE(answer.ok());
        EXPECT_NE(answer.error().find("unknown variant `moon`"), std::string::npos) << answer.error();
    }
    EXPECT_EQ(testing::read_file(file()), broken);
}

TEST_F(RuntimeCommands, InvalidRemoteUrlWritesNothing) {
    auto answer = runtime_save_remote_command("not a url", std::nullopt);
    EXPECT_FALSE(answer.ok());
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST(AppIcon, TierRule) {
    // Case and surrounding white space are ignored, including the no-break space U+00A0 and the
    // ideographic space U+3000. What remains must be exactly "pro", so "p ro" and "PR0" with a
    // zero are standard.
    struct {
        const char* tier;
        AppIconTier expected;
    } cases[] = {
        {"pro", AppIconTier::Pro},        {"PRO", AppIconTier::Pro},       {"pRo", AppIconTier::Pro},
        {"  Pro\t\n", AppIconTier::Pro},  {"\u00a0pro\u3000", AppIconTier::Pro},
        {"", AppIconTier::Standard},      {"   ", AppIconTier::Standard}, {"pro+", AppIconTier::Standard},
        {"professional", AppIconTier::Standard}, {"p ro", AppIconTier::Standard},
        {"standard", AppIconTier::Standard},     {"PR0", AppIconTier::Standard},
    };
    for (const auto& c : cases) EXPECT_EQ(app_icon_tier(c.tier), c.expected) << "[" << c.tier << "]";
    EXPECT_EQ(app_icon_tier_name(AppIconTier::Pro), "pro");
    EXPECT_EQ(app_icon_tier_name(AppIconTier::Standard), "standard");
}

TEST(AppIcon, BothIconsAre512SquareRgbaPngs) {
    const std::string signature = "\x89PNG\r\n\x1a\n";
    for (auto tier : {AppIconTier::Standard, AppIconTier::Pro}) {
        auto png = app_icon_png(tier);
        // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13,
        // checksum 4. The fixed offsets below rely on this.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(std::string(png.begin(), png.begin() + 8), signature);
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        // PNG stores numbers with the high byte first: 00 00 02 00 is 2 << 8, or 512.
        auto be32 = [&](std::size_t at) {
            return (uint32_t{png[at]} << 24) | (uint32_t{png[at + 1]} << 16) | (uint32_t{png[at + 2]} << 8) | png[at + 3];
        };
        EXPECT_EQ(be32(16), 512u);
        EXPECT_EQ(be32(20), 512u);
        EXPECT_EQ(png[24], 8);  // bit depth
        EXPECT_EQ(png[25], 6);  // RGBA
        // The closing chunk has no data, so its type sits just before the last four bytes, the
        // checksum.
        EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    }
    // Different sizes prove that the two tiers do not share one image.
    EXPECT_NE(app_icon_png(AppIconTier::Standard).size(), app_icon_png(AppIconTier::Pro).size());
}

}  // namespace
}  // namespace lumovane
