/*
 * Picks a deep link out of an argument list, remembers it and tells listeners. take_arguments lets
 * deep_link_in decide, then stores the link and copies the listener list under one lock, and
 * notifies after releasing it. The mutex covers current_ and listeners_; the schemes and the limit
 * are set at construction and read without it.
 */
#include "platform/services/deep_links.h"

#include <algorithm>
#include <memory>

#include "platform/json/json_writer.h"
#include "platform/url/url.h"

namespace platform::services {

DeepLinks::DeepLinks(std::vector<std::string> schemes, std::size_t max_length)
    : schemes_(std::move(schemes)), max_length_(max_length) {}

bool DeepLinks::over_limit(const std::vector<std::string>& arguments) const {
    // The limit is inclusive: with max_length_ 10, ten bytes pass and eleven are over.
    return arguments.size() == 2 && max_length_ > 0 && arguments[1].size() > max_length_;
}

bool DeepLinks::too_long(const std::vector<std::string>& arguments) const {
    if (!over_limit(arguments)) return false;
    // Its scheme alone tells a link of ours from any other long argument.
    const auto scheme = platform::url::scheme_of(arguments[1]);
    return scheme && std::find(schemes_.begin(), schemes_.end(), *scheme) != schemes_.end();
}

std::optional<std::string> DeepLinks::deep_link_in(const std::vector<std::string>& arguments) const {
    if (arguments.size() != 2 || over_limit(arguments)) return std::nullopt;
    auto parsed = platform::url::parse(arguments[1]);
    if (!parsed.ok()) return std::nullopt;
    if (std::find(schemes_.begin(), schemes_.end(), parsed->scheme()) == schemes_.end()) {
        return std::nullopt;
    }
    return parsed->href();
}

bool DeepLinks::take_arguments(const std::vector<std::string>& arguments) {
    auto link = deep_link_in(arguments);
    if (!link) return false;
    std::vector<std::shared_ptr<const Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        current_ = *link;
        // Copying the pointers keeps the loop valid while listen() grows the vector, even from
        // inside a listener. One added after this point first hears the next link.
        listeners = listeners_;
    }
    // Called without the lock: a listener may ask for current() or block.
    std::string payload = event_payload(*link);
    for (const auto& listener : listeners) (*listener)(kNewUrlEvent, payload);
    return true;
}

std::vector<std::string> DeepLinks::current() const {
    std::lock_guard lock(mutex_);
    if (!current_) return {};
    return {*current_};
}

void DeepLinks::listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::make_shared<const Listener>(std::move(listener)));
}

std::string DeepLinks::event_payload(const std::string& url) {
    return "[" + json::quoted(url) + "]";
}

}  // namespace platform::services
