#pragma once
// Saved size and position of tracked windows, kept as JSON in one file:
//   {"main":{"x":10,"y":20,"width":1280,"height":800}}
// Only size and position are kept; maximized, visibility, decorations and
// full screen are left to the window's own defaults.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::services {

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
    // tracked, nothing was saved, or the file cannot be read or parsed.
    std::optional<WindowGeometry> load(std::string_view label) const;

    // Replaces the window's entry and rewrites the file atomically, creating
    // its directory when missing. Entries of other windows are kept; an
    // unreadable file is replaced. Untracked windows are ignored.
    Status save(std::string_view label, const WindowGeometry& geometry) const;

private:
    std::filesystem::path file_;
    TrackedPredicate tracked_;
};

}  // namespace platform::services
