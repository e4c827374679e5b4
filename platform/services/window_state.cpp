#include "platform/core/os_error.h"
#include "platform/services/window_state.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/core/glib_ptr.h"

namespace platform::services {
namespace {

// Saves from different threads must not interleave their read-modify-write.
std::mutex& file_mutex() {
    static std::mutex mutex;
    return mutex;
}

nlohmann::json read_document(const std::filesystem::path& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return nullptr;
    GCharPtr owned(contents);
    auto document = nlohmann::json::parse(contents, contents + length, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return nullptr;
    return document;
}

std::optional<int> int_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    auto value = it->get<long long>();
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
    nlohmann::json document;
    {
        std::lock_guard lock(file_mutex());
        document = read_document(file_);
    }
    if (!document.is_object()) return std::nullopt;
    auto entry = document.find(std::string(label));
    if (entry == document.end() || !entry->is_object()) return std::nullopt;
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
    nlohmann::json document = read_document(file_);
    if (!document.is_object()) document = nlohmann::json::object();
    document[std::string(label)] = {
        {"x", geometry.x}, {"y", geometry.y}, {"width", geometry.width}, {"height", geometry.height}};
    std::string text = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) {
        return make_error("failed to create window state directory " + file_.parent_path().string() +
                          ": " + os_error_text(ec));
    }
    GErrorPtr error;
    if (!g_file_set_contents_full(file_.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, GErrorOut(error))) {
        return make_error("failed to write window state: " + error_text(error));
    }
    return ok_status();
}

}  // namespace platform::services
