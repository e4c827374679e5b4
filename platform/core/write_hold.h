#pragma once
// Holds on writing below a directory. While a directory is moved aside (and
// until it is back, or the program restarts) nothing of this process may
// make it again: every writer that creates files or directories there asks
// for a permit first, and a hold begins only once no permit is out.

#include <filesystem>
#include <shared_mutex>

#include "platform/core/result.h"

namespace platform {

// Proof that no hold covered a path when it was asked for; while any permit
// lives, no hold begins. Keep it only for the write itself, and ask for no
// other permit while holding one.
class WritePermit {
public:
    explicit WritePermit(std::shared_lock<std::shared_mutex> lock) : lock_(std::move(lock)) {}

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// A permit for writing at `path`, or an error naming the held directory
// when `path` is that directory or lies below it (compared lexically).
Result<WritePermit> permit_write(const std::filesystem::path& path);
// Whether a write at `path` would be refused now.
bool writes_held(const std::filesystem::path& path);

// Begins a hold on `dir`; returns once every permit asked for before it has
// been dropped. Holding a held directory again changes nothing.
void hold_writes(const std::filesystem::path& dir);
// Ends the hold on `dir`, if any.
void release_writes(const std::filesystem::path& dir);

}  // namespace platform
