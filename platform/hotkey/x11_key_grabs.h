#pragma once
// The X side of the global hotkeys: a private connection, the passive key
// grabs on the root window and the key events they deliver. Owned and used by
// the hotkey thread alone; nothing here is thread-safe.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/hotkey/combination.h"
#include "platform/hotkey/xlib_library.h"

namespace platform::hotkey {

class X11KeyGrabs {
public:
    using Emit = std::function<void(uint32_t id, KeyState state)>;

    // Opens its own connection to the named display.
    static Result<std::unique_ptr<X11KeyGrabs>> open(const std::string& display_name);
    // Closing the connection releases every grab it holds.
    ~X11KeyGrabs();
    X11KeyGrabs(const X11KeyGrabs&) = delete;
    X11KeyGrabs& operator=(const X11KeyGrabs&) = delete;

    int connection_fd() const;

    // Grabs the combination under every state of the lock keys. Fails when
    // another client holds any of those grabs, leaving none of them.
    Status grab(const Combination& combination);
    Status ungrab(uint32_t id);

    // Handles everything the server has sent so far, calling emit for the key
    // events of grabbed combinations. Returns with Xlib's queue empty, so the
    // caller can poll the connection.
    void dispatch(const Emit& emit);

private:
    struct Grab {
        uint32_t id;
        std::string description;
        KeyCode keycode;
        unsigned int modifiers;
        unsigned int ignored;                 // lock masks the grab was made under
        std::vector<unsigned int> variants;  // each combination of those lock masks
    };
    struct Held {
        uint32_t id;
        unsigned int keycode;
    };

    X11KeyGrabs(const XlibLibrary* x, Display* display);
    std::vector<unsigned int> lock_masks() const;
    std::string error_text(int code) const;
    void on_press(const XKeyEvent& key, const Emit& emit);
    void on_release(const XKeyEvent& key, const Emit& emit);

    const XlibLibrary* x_;
    Display* display_;
    Window root_;
    std::vector<Grab> grabs_;
    std::optional<Held> held_;  // the combination pressed and not yet released
};

}  // namespace platform::hotkey
