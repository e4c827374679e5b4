#include "platform/hotkey/x11_key_grabs.h"

#include <X11/keysym.h>
#include <fcntl.h>

#include <algorithm>

#include "platform/hotkey/key_codes.h"
#include "platform/hotkey/log_target.h"
#include "platform/log/log.h"

namespace platform::hotkey {
namespace {

constexpr unsigned int kModifierBits =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

// Collects the first X error of a group of requests. Errors of our connection
// are only ever read on the hotkey thread (inside XSync), so the open trap is
// found through a thread-local rather than process-wide state.
struct ErrorTrap {
    Display* display;
    int first_error = 0;
};
thread_local ErrorTrap* t_trap = nullptr;

class TrapScope {
public:
    explicit TrapScope(ErrorTrap& trap) : previous_(t_trap) { t_trap = &trap; }
    ~TrapScope() { t_trap = previous_; }
    TrapScope(const TrapScope&) = delete;
    TrapScope& operator=(const TrapScope&) = delete;

private:
    ErrorTrap* previous_;
};

// Installed on our connection only. The process-wide XSetErrorHandler would
// race with the toolkit, which swaps that handler on the main thread for its
// own error traps, and would let our errors reach its handler (or Xlib's
// default one, which exits the process).
int on_connection_error(Display* display, xError* error, XExtCodes*, int* ret_code) {
    if (t_trap && t_trap->display == display) {
        if (t_trap->first_error == 0) t_trap->first_error = error->errorCode;
    } else {
        log::warn(kLogTarget, "unexpected X error " + std::to_string(error->errorCode) + " on request " +
                                  std::to_string(error->majorCode) + " of the hotkey connection");
    }
    *ret_code = 0;
    return 1;  // handled here
}

unsigned int modifier_mask(const Modifiers& modifiers) {
    unsigned int mask = 0;
    if (modifiers.shift) mask |= ShiftMask;
    if (modifiers.control) mask |= ControlMask;
    if (modifiers.alt) mask |= Mod1Mask;
    if (modifiers.super) mask |= Mod4Mask;
    return mask;
}

// Every OR-combination of the given masks, the empty one included.
std::vector<unsigned int> subsets(const std::vector<unsigned int>& masks) {
    std::vector<unsigned int> out{0};
    for (unsigned int mask : masks) {
        size_t n = out.size();
        for (size_t i = 0; i < n; ++i) out.push_back(out[i] | mask);
    }
    return out;
}

}  // namespace

Result<std::unique_ptr<X11KeyGrabs>> X11KeyGrabs::open(const std::string& display_name) {
    const XlibLibrary* x = TRY(load_xlib());
    Display* display = x->open_display(display_name.c_str());
    if (!display) return make_error("cannot open the X display \"" + display_name + "\" for global shortcuts");
    int fd = x->connection_number(display);
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    XExtCodes* codes = x->add_extension(display);
    if (!codes) {
        x->close_display(display);
        return make_error("cannot set up error reporting on the X display \"" + display_name + "\"");
    }
    x->set_extension_error(display, codes->extension, on_connection_error);
    if (x->set_detectable_auto_repeat) {
        int supported = 0;
        x->set_detectable_auto_repeat(display, 1, &supported);
    }
    return std::unique_ptr<X11KeyGrabs>(new X11KeyGrabs(x, display));
}

X11KeyGrabs::X11KeyGrabs(const XlibLibrary* x, Display* display)
    : x_(x), display_(display), root_(x->default_root_window(display)) {}

X11KeyGrabs::~X11KeyGrabs() { x_->close_display(display_); }

int X11KeyGrabs::connection_fd() const { return x_->connection_number(display_); }

std::vector<unsigned int> X11KeyGrabs::lock_masks() const {
    KeyCode num_lock = x_->keysym_to_keycode(display_, XK_Num_Lock);
    KeyCode scroll_lock = x_->keysym_to_keycode(display_, XK_Scroll_Lock);
    unsigned int num_mask = 0;
    unsigned int scroll_mask = 0;
    if (XModifierKeymap* map = x_->get_modifier_mapping(display_)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
                if (keycode == 0) continue;
                if (keycode == num_lock) num_mask |= 1u << modifier;
                if (keycode == scroll_lock) scroll_mask |= 1u << modifier;
            }
        }
        x_->free_modifiermap(map);
    }
    std::vector<unsigned int> masks;
    for (unsigned int mask : {static_cast<unsigned int>(LockMask), num_mask, scroll_mask})
        if (mask != 0 && std::find(masks.begin(), masks.end(), mask) == masks.end()) masks.push_back(mask);
    return masks;
}

std::string X11KeyGrabs::error_text(int code) const {
    char buffer[128] = {};
    x_->get_error_text(display_, code, buffer, sizeof buffer);
    return buffer[0] ? std::string(buffer) : "X error " + std::to_string(code);
}

Status X11KeyGrabs::grab(const Combination& combination) {
    std::string description = describe(combination);
    for (const Grab& grab : grabs_)
        if (grab.id == combination.id)
            return make_error("a global shortcut with the identifier " + std::to_string(combination.id) +
                              " is already registered (" + grab.description + ")");
    auto keysym = keysym_for_code(combination.code);
    if (!keysym) return make_error("global shortcut " + description + ": \"" + combination.code + "\" names no key");
    KeyCode keycode = x_->keysym_to_keycode(display_, *keysym);
    if (keycode == 0)
        return make_error("global shortcut " + description + ": the keyboard map of the X display has no key for " +
                          combination.code);
    unsigned int modifiers = modifier_mask(combination.modifiers);
    for (const Grab& grab : grabs_)
        if (grab.keycode == keycode && grab.modifiers == modifiers)
            return make_error("global shortcut " + description + " is already registered as " + grab.description);

    // A lock mask that is also one of the combination's modifiers stays part
    // of the combination.
    std::vector<unsigned int> locks = lock_masks();
    std::erase_if(locks, [modifiers](unsigned int mask) { return (mask & modifiers) != 0; });
    unsigned int ignored = 0;
    for (unsigned int mask : locks) ignored |= mask;
    std::vector<unsigned int> variants = subsets(locks);

    ErrorTrap trap{display_};
    {
        TrapScope scope(trap);
        for (unsigned int variant : variants)
            x_->grab_key(display_, keycode, modifiers | variant, root_, False, GrabModeAsync, GrabModeAsync);
        x_->sync(display_, False);
    }
    if (trap.first_error != 0) {
        // Ungrabbing what another client holds is a no-op, so this releases
        // exactly the variants that were granted.
        ErrorTrap cleanup{display_};
        TrapScope scope(cleanup);
        for (unsigned int variant : variants) x_->ungrab_key(display_, keycode, modifiers | variant, root_);
        x_->sync(display_, False);
        if (trap.first_error == BadAccess)
            return make_error("global shortcut " + description +
                              " is already taken: another X client holds this key combination");
        return make_error("global shortcut " + description +
                          ": the X server refused the key grab: " + error_text(trap.first_error));
    }
    grabs_.push_back(Grab{combination.id, std::move(description), keycode, modifiers, ignored, std::move(variants)});
    return {};
}

Status X11KeyGrabs::ungrab(uint32_t id) {
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [id](const Grab& grab) { return grab.id == id; });
    if (it == grabs_.end())
        return make_error("no global shortcut with the identifier " + std::to_string(id) + " is registered");
    ErrorTrap trap{display_};
    {
        TrapScope scope(trap);
        for (unsigned int variant : it->variants) x_->ungrab_key(display_, it->keycode, it->modifiers | variant, root_);
        x_->sync(display_, False);
    }
    if (trap.first_error != 0)
        return make_error("global shortcut " + it->description +
                          ": the X server refused to release the key grab: " + error_text(trap.first_error));
    if (held_ && held_->id == id) held_.reset();
    grabs_.erase(it);
    return {};
}

void X11KeyGrabs::dispatch(const Emit& emit) {
    while (x_->pending(display_) > 0) {
        XEvent event;
        x_->next_event(display_, &event);
        switch (event.type) {
            case KeyPress:
                on_press(event.xkey, emit);
                break;
            case KeyRelease:
                on_release(event.xkey, emit);
                break;
            case MappingNotify:
                // Keeps XKeysymToKeycode right for later grabs.
                if (event.xmapping.request != MappingPointer) x_->refresh_keyboard_mapping(&event.xmapping);
                break;
            default:
                break;
        }
    }
}

void X11KeyGrabs::on_press(const XKeyEvent& key, const Emit& emit) {
    // A press while the key is held is auto-repeat (servers with detectable
    // auto-repeat send no release in between).
    if (held_ && held_->keycode == key.keycode) return;
    for (const Grab& grab : grabs_) {
        if (grab.keycode != key.keycode) continue;
        if ((key.state & kModifierBits & ~grab.ignored) != grab.modifiers) continue;
        held_ = Held{grab.id, key.keycode};
        emit(grab.id, KeyState::pressed);
        return;
    }
}

void X11KeyGrabs::on_release(const XKeyEvent& key, const Emit& emit) {
    // The modifiers may already be up when the key is released, so the
    // release belongs to whichever combination the key was pressed for.
    if (!held_ || held_->keycode != key.keycode) return;
    // Auto-repeat sends a release and a press with the same time stamp.
    if (x_->events_queued(display_, QueuedAfterReading) > 0) {
        XEvent next;
        x_->peek_event(display_, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
            x_->next_event(display_, &next);
            return;
        }
    }
    uint32_t id = held_->id;
    held_.reset();
    emit(id, KeyState::released);
}

}  // namespace platform::hotkey
