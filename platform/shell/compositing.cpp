#include "platform/shell/compositing.h"

#include <dlfcn.h>
#include <epoxy/gl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macro would clobber the project's Status type.
#undef Status
#endif

#include <array>
#include <cstdlib>

#include "platform/core/ascii.h"
#include "platform/core/glib_ptr.h"

namespace platform::shell {

namespace {

bool is_word_char(char c) { return ascii::is_alphanumeric(c); }

// `word` in `text` with no letter or digit on either side.
bool has_word(std::string_view text, std::string_view word) {
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const auto end = at + word.size();
        if ((at == 0 || !is_word_char(text[at - 1])) && (end == text.size() || !is_word_char(text[end]))) return true;
    }
    return false;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
    const std::string name = ascii::to_lower(renderer);
    // Mesa's CPU drivers (also under Zink, which names the Vulkan device it
    // runs on: lavapipe is llvmpipe's), Mesa's old classic one, OpenSWR and
    // the WARP device behind WSL's D3D12 driver. "LLVM" alone is no sign:
    // AMD's hardware drivers name it too.
    static constexpr std::array<std::string_view, 6> kSoftware = {
        "llvmpipe", "softpipe", "swrast", "lavapipe", "software rasterizer", "basic render driver"};
    for (std::string_view marker : kSoftware)
        if (name.find(marker) != std::string::npos) return true;
    return has_word(name, "swr");
}

CompositingChoice choose_compositing(const CompositingEnvironment& environment,
                                     const std::function<Result<std::string>()>& gl_renderer) {
    if (environment.engine_off && *environment.engine_off != "0")
        return {Compositing::Off, std::string(kEngineCompositingOffVariable) + " is set"};
    std::string ignored;
    if (!environment.override_name.empty() && environment.override_value && !environment.override_value->empty()) {
        const std::string value = ascii::to_lower(*environment.override_value);
        const std::string told = environment.override_name + "=" + *environment.override_value;
        if (value == "accelerated") return {Compositing::Accelerated, told};
        if (value == "off") return {Compositing::Off, told};
        ignored = "; " + told + " ignored: neither \"accelerated\" nor \"off\"";
    }
    const Result<std::string> renderer = gl_renderer();
    if (!renderer.ok()) return {Compositing::Off, "no GL with hardware on the display: " + renderer.error() + ignored};
    if (renderer->empty()) return {Compositing::Off, "the display's GL names no renderer" + ignored};
    if (is_software_gl_renderer(*renderer))
        return {Compositing::Off, "GL renderer " + in_quotes(*renderer) + " draws in software" + ignored};
    return {Compositing::Accelerated, "GL renderer " + in_quotes(*renderer) + ignored};
}

CompositingEnvironment compositing_environment(const std::string& override_name) {
    auto read = [](const std::string& name) -> std::optional<std::string> {
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
    return {read(std::string(kEngineCompositingOffVariable)), override_name, read(override_name)};
}

namespace {

#ifdef GDK_WINDOWING_X11
// Whether the X server offers its clients a way to a GPU: DRI3 or DRI2 for
// Mesa's drivers, NV-GLX for NVIDIA's. Without one, GL on this display can
// only be drawn in software, and no GL driver need be loaded to know it
// (which under load takes the main thread hundreds of milliseconds).
// nullopt when the server cannot be asked.
std::optional<bool> offers_direct_rendering(GdkDisplay* display) {
    if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
    // From the libX11 the toolkit's X11 backend has loaded (the project does
    // not link libX11).
    static const auto query = [] {
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<QueryExtension>(dlsym(library, "XQueryExtension")) : nullptr;
    }();
    if (!query) return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (query(xdisplay, name, &opcode, &event, &error)) return true;
    }
    return false;
}
#else
std::optional<bool> offers_direct_rendering(GdkDisplay*) { return std::nullopt; }
#endif

}  // namespace

Result<std::string> probe_gl_renderer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display is open");
    if (offers_direct_rendering(display) == false)
        return make_error("the X server offers no direct rendering (DRI3, DRI2 or NV-GLX)");
    return display_gl_renderer();
}

Result<std::string> display_gl_renderer() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return make_error("no display is open");
    // A window that is never shown: GL contexts are made for a window, and
    // making one current on it draws nothing.
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TOPLEVEL;
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.width = 1;
    attributes.height = 1;
    GdkWindow* window =
        gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attributes, 0);
    if (!window) return make_error("no window for a GL context");
    Result<std::string> renderer = make_error("no GL context");
    GErrorPtr error;
    auto context = GRef<GdkGLContext>::adopt(gdk_window_create_gl_context(window, GErrorOut(error)));
    if (context && gdk_gl_context_realize(context.get(), GErrorOut(error))) {
        gdk_gl_context_make_current(context.get());
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = name ? Result<std::string>(std::string(name)) : make_error("GL names no renderer");
        gdk_gl_context_clear_current();
    } else if (error) {
        renderer = make_error(error_text(error));
    }
    context.reset();
    gdk_window_destroy(window);
    return renderer;
}

}  // namespace platform::shell
