#pragma once
// Whether the webviews composite their pages with GL. Where GL is drawn in
// software (a machine or virtual machine without a GPU, a remote desktop)
// the engine's accelerated compositing costs far more than it saves: the X
// server composites every frame of the smallest animation, and the main
// loop stalls in X requests meanwhile. So the webviews composite only on a
// GL renderer that is not a software one, unless the user says otherwise.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/shell/window.h"

namespace platform::shell {

// The engine's own switch: set to anything but "0" it turns compositing off
// whatever the settings say.
inline constexpr std::string_view kEngineCompositingOffVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The environment as the choice reads it (a value, or nullopt when unset).
struct CompositingEnvironment {
    std::optional<std::string> engine_off{};
    // The application's override, "accelerated" or "off"; empty name: none.
    std::string override_name{};
    std::optional<std::string> override_value{};
};

struct CompositingChoice {
    Compositing compositing = Compositing::Accelerated;  // Accelerated or Off
    std::string reason{};                                // for the log
};

// Whether a GL_RENDERER string names a renderer that draws in software
// (llvmpipe, softpipe, swrast, lavapipe, Microsoft's WARP, ...).
bool is_software_gl_renderer(std::string_view renderer);

// The choice from the environment, and else from the GL renderer:
// `gl_renderer` is asked only when the environment leaves the choice open,
// and gives GL_RENDERER or why there is no GL with hardware.
CompositingChoice choose_compositing(const CompositingEnvironment& environment,
                                     const std::function<Result<std::string>()>& gl_renderer);

// The process's environment as the choice reads it, with the override named
// `override_name` (empty: none).
CompositingEnvironment compositing_environment(const std::string& override_name);

// GL_RENDERER of the default display's GL, or why there is none with
// hardware: the X server offers no direct rendering at all (then no GL
// driver is loaded), or display_gl_renderer() failed. Main thread, after
// the toolkit is initialised.
Result<std::string> probe_gl_renderer();

// GL_RENDERER of a GL context made current on the default display (on a
// window that is never shown), or why none can be. Main thread.
Result<std::string> display_gl_renderer();

}  // namespace platform::shell
