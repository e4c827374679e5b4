#include "context/default_window_icon.h"

#include <array>

namespace lumovane {
namespace {

constexpr int kSize = static_cast<int>(kDefaultWindowIconSize);
constexpr int kMargin = 2;   // transparent border, in pixels
constexpr int kRadius = 7;   // corner radius, in pixels
constexpr int kSamples = 4;  // per axis, for smooth corner edges
constexpr uint8_t kRed = 0x25, kGreen = 0x63, kBlue = 0xEB;

// Whether a point (in 1/kSamples pixel units) lies inside the rounded square.
constexpr bool inside(int x, int y) {
    constexpr int lo = kMargin * kSamples;
    constexpr int hi = (kSize - kMargin) * kSamples;
    constexpr int r = kRadius * kSamples;
    if (x < lo || x >= hi || y < lo || y >= hi) return false;
    // Sample centres sit half a sub-pixel in; doubled units keep this integral.
    int px = 2 * x + 1, py = 2 * y + 1;
    int cx = px < 2 * (lo + r) ? 2 * (lo + r) : px > 2 * (hi - r) ? 2 * (hi - r) : px;
    int cy = py < 2 * (lo + r) ? 2 * (lo + r) : py > 2 * (hi - r) ? 2 * (hi - r) : py;
    int dx = px - cx, dy = py - cy;
    return dx * dx + dy * dy <= 4 * r * r;
}

constexpr std::array<uint8_t, kDefaultWindowIconBytes> draw() {
    std::array<uint8_t, kDefaultWindowIconBytes> pixels{};
    for (int row = 0; row < kSize; ++row) {
        for (int col = 0; col < kSize; ++col) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    covered += inside(col * kSamples + sx, row * kSamples + sy) ? 1 : 0;
            size_t at = static_cast<size_t>(row * kSize + col) * 4;
            if (covered == 0) continue;  // fully transparent pixels stay zero
            pixels[at] = kRed;
            pixels[at + 1] = kGreen;
            pixels[at + 2] = kBlue;
            pixels[at + 3] = static_cast<uint8_t>((covered * 255 + kSamples * kSamples / 2) /
                                                  (kSamples * kSamples));
        }
    }
    return pixels;
}

// Computed by the compiler; the program only holds the finished bytes.
constexpr std::array<uint8_t, kDefaultWindowIconBytes> kPixels = draw();

}  // namespace

std::span<const uint8_t, kDefaultWindowIconBytes> default_window_icon_rgba() { return kPixels; }

}  // namespace lumovane
