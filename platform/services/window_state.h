#pragma once
// Saved size and position of tracked windows, kept as JSON in one file:
//   {"main":{"x":10,"y":20,"width":1280,"height":800}}
// Only size and position are kept; maximized, visibility, decorations and
// full screen are left to the window's own defaults.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::services {

// Far above the few entries a window-state file holds; a larger file is
// ignored as an unreadable one is, and never read into memory.
inline constexpr std::size_t kMaxWindowStateBytes = 64 * 1024;

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

class WindowStateStore {
public:
    using TrackedPredicate = std::function<bool(std::string_view label)>;

    WindowStateStore(std::filesystem::path file, TrackedPredicate tracked);

    const std::filesystem::path& file() const { return file_; }
    bool tracks(std::string_view label) const { return tracked_ && tracked_(label); }

    // The saved geometry of a tracked window; nullopt when the window is not
    // tracked, nothing was saved, or the file cannot be read or parsed. A
    // named pipe or device in its place is never waited on: the state is not
    // kept, which one line on standard error says once; a file above
    // kMaxWindowStateBytes is ignored, which one line says likewise.
    std::optional<WindowGeometry> load(std::string_view label) const;

    // Replaces the window's entry and rewrites the file (0600) atomically,
    // creating its directory (0700) when missing. Entries of other windows
    // are kept; an unreadable file is replaced, a named pipe or device is
    // left (see load). Untracked windows are ignored.
    Status save(std::string_view label, const WindowGeometry& geometry) const;

    // Takes the group and other bits from the directory and the file, which
    // earlier versions made readable by everyone.
    void keep_private() const;

private:
    std::filesystem::path file_;
    TrackedPredicate tracked_;
    mutable bool told_ = false;  // under the file lock
};

}  // namespace platform::services
