/*
 * Keeps window positions and sizes in one JSON file, one entry per window label. A load parses the
 * whole document and picks out one entry; a save reads the document again, changes one entry and
 * replaces the file, so the other labels survive. Both use the same reader under one mutex, which
 * also covers the flag that limits the complaints to one line per store. To a load, missing or
 * malformed content means that nothing was saved; only a save can return an error.
 */
#include "platform/services/window_state.h"

#include <limits>
#include <mutex>
#include <utility>

#include "platform/core/file_io.h"
#include "platform/core/stderr_line.h"
#include "platform/core/write_hold.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace platform::services {
namespace {

// Saves from different threads must not interleave their read-modify-write.
std::mutex& file_mutex() {
    // One mutex for the whole process rather than one per store, so two stores on the same path
    // are serialised as well. It does not hold off another process.
    static std::mutex mutex;
    return mutex;
}

// Said once per store, under file_mutex: the state is not kept while
// something other than a file is in its place.
void tell_not_kept(const std::filesystem::path& file, const Error& error, bool& told) {
    if (told) return;
    told = true;
    write_stderr_line("the window state " + file.string() + " is not kept: " + error.message);
}

// The stored object; nothing when the file is missing or holds no JSON object.
std::optional<json::Value> read_document(const std::filesystem::path& file, bool& told) {
    const auto contents = file_io::read_whole(file, kMaxWindowStateBytes);
    if (!contents.ok()) {
        if (contents.error_value().is(file_io::FileIoError::not_regular))
            tell_not_kept(file, contents.error_value(), told);
        // The exchange stands last so that only an oversized file sets the flag. tell_not_kept
        // shares it: whichever line comes first silences the other for this store.
        if (contents.error_value().is(file_io::FileIoError::too_large) && !std::exchange(told, true))
            write_stderr_line("the window state " + file.string() + " is ignored: " + contents.error());
        return std::nullopt;
    }
    auto document = json::parse(*contents);
    if (!document.ok() || !document->is_object()) return std::nullopt;
    return std::move(document).value();
}

std::optional<int> int_member(const json::Value& object, const char* key) {
    const json::Value* member = object.find(key);
    int64_t value = 0;
    if (member == nullptr || !member->get_int64(value)) return std::nullopt;
    // Checked before narrowing: 3000000000 fits int64_t but not int, and must give nothing instead
    // of a wrapped negative number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

}  // namespace

WindowStateStore::WindowStateStore(std::filesystem::path file, TrackedPredicate tracked)
    : file_(std::move(file)), tracked_(std::move(tracked)) {}

std::optional<WindowGeometry> WindowStateStore::load(std::string_view label) const {
    if (!tracks(label)) return std::nullopt;
    std::optional<json::Value> document;
    {
        std::lock_guard lock(file_mutex());
        document = read_document(file_, told_);
    }
    if (!document) return std::nullopt;
    const json::Value* entry = document->find(label);
    if (entry == nullptr || !entry->is_object()) return std::nullopt;
    auto x = int_member(*entry, "x");
    auto y = int_member(*entry, "y");
    auto width = int_member(*entry, "width");
    auto height = int_member(*entry, "height");
    // All four numbers or nothing. A width of 0 discards the entry, while x = -1200 is accepted,
    // as a window may lie left of the origin.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height};
}

void WindowStateStore::keep_private() const {
    file_io::keep_private(file_.parent_path());
    file_io::keep_private_file(file_);
}

Status WindowStateStore::save(std::string_view label, const WindowGeometry& geometry) const {
    if (!tracks(label)) return ok_status();
    std::lock_guard lock(file_mutex());
    // Without a readable document the save starts from an empty object, so the new file then holds
    // this label alone.
    json::Value document = read_document(file_, told_).value_or(json::Value::object());
    document[label] = json::Value::object(
        {{"x", geometry.x}, {"y", geometry.y}, {"width", geometry.width}, {"height", geometry.height}});
    // Every object's members in byte order of their keys, the file's form.
    std::string text = json::write_compact_sorted(document);

    // A file inside a directory that is moved aside would make it again.
    auto permit = TRY(permit_write(file_));
    if (auto made = file_io::make_private_dir(file_.parent_path()); !made)
        return make_error("failed to create window state directory " + file_.parent_path().string() + ": " +
                          made.error());
    file_io::ReplaceOptions options;
    options.mode = 0600;
    options.sync_directory = false;
    if (auto written = file_io::atomic_replace(file_, text, options); !written) {
        // Left in place, as said once.
        if (written.error_value().is(file_io::FileIoError::not_regular)) {
            tell_not_kept(file_, written.error_value(), told_);
            // Success, so that callers do not report again on every save what the one line has
            // already said.
            return ok_status();
        }
        return make_error("failed to write window state: " + written.error());
    }
    return ok_status();
}

}  // namespace platform::services
