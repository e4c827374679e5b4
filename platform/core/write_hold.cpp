/*
 * Keeps a process-wide list of held directories behind one shared mutex. permit_write checks the
 * list under a shared lock and hands that lock out inside the permit, so hold_writes and
 * release_writes, which lock exclusively, wait until every permit is gone. From then on, requests
 * at or below a listed directory are refused until release_writes removes it.
 */
#include "platform/core/write_hold.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Holds {
    std::shared_mutex mutex;
    std::vector<fs::path> dirs;
};

Holds& holds() {
    // Never destroyed: writers may still ask while static destructors run.
    static Holds* instance = new Holds();
    return *instance;
}

fs::path normalized(const fs::path& path) {
    // Symbolic links are not resolved and relative paths stay relative, so a relative path never
    // matches an absolute hold.
    fs::path normal = path.lexically_normal();
    // "a/b/" and "a/b" name the same directory.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool is_at_or_below(const fs::path& path, const fs::path& dir) {
    // Compares whole components, so "/a/bc" is not below "/a/b".
    return std::mismatch(dir.begin(), dir.end(), path.begin(), path.end()).first == dir.end();
}

// Called with the mutex held in either mode.
std::optional<fs::path> covering_hold(const Holds& h, const fs::path& path) {
    const fs::path target = normalized(path);
    for (const auto& dir : h.dirs)
        if (is_at_or_below(target, dir)) return dir;
    return std::nullopt;
}

}  // namespace

Result<WritePermit> permit_write(const fs::path& path) {
    Holds& h = holds();
    std::shared_lock lock(h.mutex);
    if (auto dir = covering_hold(h, path))
        return make_error("nothing is written to " + dir->string() + " while its data is archived");
    return WritePermit(std::move(lock));
}

bool writes_held(const fs::path& path) {
    Holds& h = holds();
    std::shared_lock lock(h.mutex);
    return covering_hold(h, path).has_value();
}

void hold_writes(const fs::path& dir) {
    Holds& h = holds();
    const fs::path normal = normalized(dir);
    std::unique_lock lock(h.mutex);
    if (std::find(h.dirs.begin(), h.dirs.end(), normal) == h.dirs.end()) h.dirs.push_back(normal);
}

void release_writes(const fs::path& dir) {
    Holds& h = holds();
    const fs::path normal = normalized(dir);
    // Waits for permits too, so a thread still keeping one would block itself.
    std::unique_lock lock(h.mutex);
    h.dirs.erase(std::remove(h.dirs.begin(), h.dirs.end(), normal), h.dirs.end());
}

}  // namespace platform
