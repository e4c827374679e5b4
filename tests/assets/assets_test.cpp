#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

#include "assets/assets.h"
#include "pages/page_assets.h"
#include "src/commands/runtime_commands.h"
#include "src/tray/tray_icon_image.h"
#include "src/updater/update_page.h"
#include "tests/assets/embedded_samples.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Embedded {
    std::string_view constant;
    fs::path file;
};

// Every built-in file is its file's bytes, unchanged: text and binary files,
// of sizes that end inside a line, on a line or block edge and just after it.
TEST(BuiltInFiles, EachIsItsFileByteForByte) {
    const fs::path source(LUMOVANE_SOURCE_DIR);
    const fs::path samples(LUMOVANE_SAMPLES_DIR);
    const Embedded cases[] = {
        {embedded_samples::sample_0, samples / "sample-0.txt"},
        {embedded_samples::sample_1, samples / "sample-1.txt"},
        {embedded_samples::sample_31, samples / "sample-31.txt"},
        {embedded_samples::sample_32, samples / "sample-32.txt"},
        {embedded_samples::sample_33, samples / "sample-33.txt"},
        {embedded_samples::sample_4095, samples / "sample-4095.txt"},
        {embedded_samples::sample_4096, samples / "sample-4096.txt"},
        {embedded_samples::sample_4097, samples / "sample-4097.txt"},
        {embedded_samples::sample_8193, samples / "sample-8193.txt"},
        {assets::app_icon_standard_png, source / "assets/icons/app-icon-standard.png"},
        {assets::app_icon_pro_png, source / "assets/icons/app-icon-pro.png"},
        {assets::lumovane_tray_16_png, source / "assets/icons/lumovane-tray-16.png"},
        {assets::lumovane_tray_256_png, source / "assets/icons/lumovane-tray-256.png"},
        {page_assets::software_update_page_html, source / "pages/software_update/page.html"},
    };
    for (const auto& c : cases) {
        const std::string expected = file_bytes(c.file);
        EXPECT_EQ(c.constant.size(), expected.size()) << c.file;
        EXPECT_TRUE(c.constant == expected) << c.file;
        // Like the text it was read from, a constant may be handed on as a C string.
        EXPECT_EQ(c.constant.data()[c.constant.size()], '\0') << c.file;
    }
}

// The images the commands, the update window and the tray use are the
// built-in files themselves: one copy each in the program.
TEST(BuiltInFiles, TheSubsystemsShareOneCopyOfEachImage) {
    EXPECT_EQ(as_text(app_icon_png(AppIconTier::Standard)).data(), assets::app_icon_standard_png.data());
    EXPECT_EQ(as_text(app_icon_png(AppIconTier::Pro)).data(), assets::app_icon_pro_png.data());
    EXPECT_EQ(as_text(update_window_icon_png()).data(), assets::app_icon_standard_png.data());
    EXPECT_EQ(as_text(update_window_icon_png()).size(), assets::app_icon_standard_png.size());

    const std::string_view tray_sizes_smallest_first[] = {
        assets::lumovane_tray_16_png, assets::lumovane_tray_22_png, assets::lumovane_tray_24_png,
        assets::lumovane_tray_32_png, assets::lumovane_tray_48_png, assets::lumovane_tray_64_png,
        assets::lumovane_tray_256_png};
    const auto pngs = tray_icon_pngs();
    ASSERT_EQ(pngs.size(), std::size(tray_sizes_smallest_first));
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        EXPECT_EQ(as_text(pngs[i]).data(), tray_sizes_smallest_first[i].data()) << i;
        EXPECT_EQ(as_text(pngs[i]).size(), tray_sizes_smallest_first[i].size()) << i;
    }
}

}  // namespace
}  // namespace lumovane
