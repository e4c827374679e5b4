// Which compositing the web views get: from the environment when it says,
// else from the display's GL renderer, off where GL draws in software.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/shell/compositing.h"

namespace platform::shell {
namespace {

TEST(Compositing, SoftwareRenderersAreToldFromHardwareOnes) {
    struct {
        const char* renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 swrast", true},
        {"SWR (LLVM 12.0.0, 256 bits)", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"zink (lavapipe)", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"LLVMPIPE", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (NVIDIA GeForce GTX 1080)", false},
        {"SVGA3D; build: RELEASE; LLVM;", false},
        {"D3D12 (NVIDIA GeForce RTX 2070)", false},
        // "swr" only as a word of its own.
        {"Answrite GPU", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renderer);
        EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software);
    }
}

TEST(Compositing, TheEnvironmentDecidesBeforeTheRenderer) {
    constexpr const char* kSoftware = "llvmpipe (LLVM 15.0.6, 256 bits)";
    constexpr const char* kHardware = "Mesa Intel(R) Xe Graphics (TGL GT2)";
    const std::optional<std::string> unset;
    struct {
        const char* name;
        std::optional<std::string> engine_off;
        std::optional<std::string> override_value;
        std::optional<std::string> renderer;  // nullopt: no usable GL
        Compositing expected;
        bool renderer_asked;
        const char* reason_has;
    } cases[] = {
        {"software renderer", unset, unset, kSoftware, Compositing::Off, true, "draws in software"},
        {"hardware renderer", unset, unset, kHardware, Compositing::Accelerated, true, kHardware},
        {"no usable GL", unset, unset, std::nullopt, Compositing::Off, true, "no GL with hardware"},
        {"an empty renderer name", unset, unset, std::string(), Compositing::Off, true, "names no renderer"},
        {"override accelerated on software", unset, "accelerated", kSoftware, Compositing::Accelerated, false,
         "LUMOVANE_TEST_COMPOSITING=accelerated"},
        {"override off on hardware", unset, "off", kHardware, Compositing::Off, false, "LUMOVANE_TEST_COMPOSITING=off"},
        {"override in capitals", unset, "OFF", kHardware, Compositing::Off, false, "=OFF"},
        {"an empty override is none", unset, "", kHardware, Compositing::Accelerated, true, kHardware},
        {"an unknown override is ignored and said", unset, "fast", kSoftware, Compositing::Off, true,
         "LUMOVANE_TEST_COMPOSITING=fast ignored"},
        {"the engine's switch wins over the override", "1", "accelerated", kHardware, Compositing::Off, false,
         "WEBKIT_DISABLE_COMPOSITING_MODE"},
        {"the engine's switch set empty still counts", "", unset, kHardware, Compositing::Off, false,
         "WEBKIT_DISABLE_COMPOSITING_MODE"},
        {"the engine's switch at 0 leaves the choice open", "0", unset, kHardware, Compositing::Accelerated, true,
         kHardware},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        CompositingEnvironment environment{c.engine_off, "LUMOVANE_TEST_COMPOSITING", c.override_value};
        const CompositingChoice choice = choose_compositing(environment, [&]() -> Result<std::string> {
            asked = true;
            if (!c.renderer) return make_error("no GLX on the display");
            return *c.renderer;
        });
        EXPECT_EQ(choice.compositing, c.expected);
        EXPECT_EQ(asked, c.renderer_asked);
        EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << choice.reason;
    }
}

}  // namespace
}  // namespace platform::shell
