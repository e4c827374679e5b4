#include "platform/services/window_state.h"

#include <limits>
#include <mutex>
#include <system_error>

#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/write_hold.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace platform::services {
namespace {

// Saves from different threads must not interleave their read-modify-write.
std::mutex& file_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The stored object; nothing when the file is missing or holds no JSON object.
std::optional<json::Value> read_document(const std::filesystem::path& file) {
    const auto contents = file_io::read_whole(file);
    if (!contents.ok()) return std::nullopt;
    auto document = json::parse(*contents);
    if (!document.ok() || !document->is_object()) return std::nullopt;
    return std::move(document).value();
}

std::optional<int> int_member(const json::Value& object, const char* key) {
    const json::Value* member = object.find(key);
    int64_t value = 0;
    if (member == nullptr || !member->get_int64(value)) return std::nullopt;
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
        document = read_document(file_);
    }
    if (!document) return std::nullopt;
    const json::Value* entry = document->find(label);
    if (entry == nullptr || !entry->is_object()) return std::nullopt;
    auto x = int_member(*entry, "x");
    auto y = int_member(*entry, "y");
    auto width = int_member(*entry, "width");
    auto height = int_member(*entry, "height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return WindowGeometry{*x, *y, *width, *height};
}

Status WindowStateStore::save(std::string_view label, const WindowGeometry& geometry) const {
    if (!tracks(label)) return ok_status();
    std::lock_guard lock(file_mutex());
    json::Value document = read_document(file_).value_or(json::Value::object());
    document[label] = json::Value::object(
        {{"x", geometry.x}, {"y", geometry.y}, {"width", geometry.width}, {"height", geometry.height}});
    // Every object's members in byte order of their keys, the file's form.
    std::string text = json::write_compact_sorted(document);

    // A file inside a directory that is moved aside would make it again.
    auto permit = TRY(permit_write(file_));
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
        return make_error("failed to create window state directory " + file_.parent_path().string() +
                          ": " + os_error_text(ec));
    }
    file_io::ReplaceOptions options;
    options.mode = 0644;
    options.sync_directory = false;
    if (auto written = file_io::atomic_replace(file_, text, options); !written)
        return make_error("failed to write window state: " + written.error());
    return ok_status();
}

}  // namespace platform::services
