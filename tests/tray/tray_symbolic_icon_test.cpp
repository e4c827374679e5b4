// The tray's symbolic icon as the desktops paint it, rendered here without
// them: a GTK host (xfce4-panel, GNOME Shell) loads it as a symbolic icon in
// its panel's text colour; KDE Plasma fills in the colour scheme's
// stylesheet and renders the SVG as it then is. On every panel the glyph
// must reach the contrast of normal text against the panel.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/contrast.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

constexpr int kRenderSize = 64;
constexpr double kTextContrast = 4.5;

struct Rgb {
    double r = 0, g = 0, b = 0;  // 0 to 255
};

Rgb rgb_of(const char* hex) {
    const unsigned long v = std::stoul(std::string(hex + 1), nullptr, 16);
    return {double((v >> 16) & 0xff), double((v >> 8) & 0xff), double(v & 0xff)};
}

double luminance(const Rgb& c) { return testing::relative_luminance(c.r, c.g, c.b); }

double contrast(const Rgb& a, const Rgb& b) { return testing::contrast_ratio(luminance(a), luminance(b)); }

using test_support::read_file;

const fs::path kSourceIcon = fs::path(LUMOVANE_SOURCE_DIR) / "assets/icons/lumovane-tray-symbolic.svg";

// The glyph's contrast on the panel: the pixels the glyph covers fully,
// painted over the panel's colour; the ratio that most of them reach (the
// twentieth percentile), so that a glyph partly drawn in another colour
// does not pass on its best pixels. 1 when nothing is covered.
double glyph_contrast(GdkPixbuf* image, const Rgb& panel) {
    EXPECT_EQ(gdk_pixbuf_get_n_channels(image), 4);
    const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    std::vector<double> ratios;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + y * stride + x * 4;
            if (p[3] < 250) continue;
            const double a = p[3] / 255.0;
            const Rgb painted{a * p[0] + (1 - a) * panel.r, a * p[1] + (1 - a) * panel.g, a * p[2] + (1 - a) * panel.b};
            ratios.push_back(contrast(painted, panel));
        }
    if (ratios.size() < 50) return 1.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 5];
}

// Renders SVG text at the test's size.
GdkPixbuf* render_svg(const std::string& svg) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader) return nullptr;
    gdk_pixbuf_loader_set_size(loader, kRenderSize, kRenderSize);
    GError* error = nullptr;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error);
    if (!written) {
        ADD_FAILURE() << "the SVG does not render: " << (error ? error->message : "");
        if (error) g_error_free(error);
        g_object_unref(loader);
        return nullptr;
    }
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image) g_object_ref(image);
    g_object_unref(loader);
    return image;
}

// What Plasma does to an SVG icon before it renders it: the content of its
// style element with the id "current-color-scheme" becomes the colour
// scheme's stylesheet. An SVG without one is rendered as it is.
std::string with_plasma_scheme(std::string svg, const char* text_colour) {
    const auto open = svg.find("<style id=\"current-color-scheme\"");
    if (open == std::string::npos) return svg;
    const auto body = svg.find('>', open) + 1;
    const auto close = svg.find("</style>", body);
    if (close == std::string::npos) return svg;
    return svg.replace(body, close - body, std::string(".ColorScheme-Text { color:") + text_colour + "; }");
}

TEST(TraySymbolicIcon, ReadsOnPlasmaBreezeAndBreezeDarkPanels) {
    struct {
        const char* scheme;
        const char* text;
        const char* panel;
    } schemes[] = {{"Breeze", "#232629", "#eff0f1"}, {"Breeze Dark", "#fcfcfc", "#31363b"}};
    const std::string svg = read_file(kSourceIcon);
    ASSERT_FALSE(svg.empty()) << kSourceIcon;
    for (const auto& s : schemes) {
        SCOPED_TRACE(s.scheme);
        GdkPixbuf* image = render_svg(with_plasma_scheme(svg, s.text));
        ASSERT_NE(image, nullptr);
        const double ratio = glyph_contrast(image, rgb_of(s.panel));
        g_object_unref(image);
        std::printf("%s: glyph contrast %.2f:1\n", s.scheme, ratio);
        EXPECT_GE(ratio, kTextContrast);
    }
}

// Through GTK's own symbolic loader, in a theme tree as the build lays it
// out beside the executable: the glyph takes the colour it is asked for.
TEST(TraySymbolicIcon, GtkRecoloursItToThePanelsText) {
    const test_support::TempDir temp;
    const fs::path& theme = temp.path();
    const fs::path dir = theme / "hicolor/scalable/status";
    fs::create_directories(dir);
    fs::copy_file(kSourceIcon, dir / "lumovane-tray-symbolic.svg", fs::copy_options::overwrite_existing);
    std::ofstream(theme / "hicolor/index.theme") << "[Icon Theme]\nName=Hicolor\nDirectories=scalable/status\n\n"
                                                    "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\n"
                                                    "Type=Scalable\nContext=Status\n";
    GtkIconTheme* icons = gtk_icon_theme_new();
    const std::string path = theme.string();
    const gchar* paths[] = {path.c_str()};
    gtk_icon_theme_set_search_path(icons, paths, 1);
    struct {
        const char* panel_text;
        const char* panel;
    } panels[] = {{"#ffffff", "#2b2b2b"}, {"#000000", "#f0f0f0"}, {"#232629", "#eff0f1"}};
    for (const auto& p : panels) {
        SCOPED_TRACE(p.panel_text);
        GtkIconInfo* info =
            gtk_icon_theme_lookup_icon(icons, "lumovane-tray-symbolic", kRenderSize, GTK_ICON_LOOKUP_FORCE_SIZE);
        ASSERT_NE(info, nullptr);
        GdkRGBA text;
        ASSERT_TRUE(gdk_rgba_parse(&text, p.panel_text));
        GError* error = nullptr;
        GdkPixbuf* image = gtk_icon_info_load_symbolic(info, &text, nullptr, nullptr, nullptr, nullptr, &error);
        g_object_unref(info);
        ASSERT_NE(image, nullptr) << (error ? error->message : "");
        const double ratio = glyph_contrast(image, rgb_of(p.panel));
        g_object_unref(image);
        std::printf("%s on %s: glyph contrast %.2f:1\n", p.panel_text, p.panel, ratio);
        EXPECT_GE(ratio, kTextContrast);
    }
    g_object_unref(icons);
}

}  // namespace
}  // namespace lumovane
