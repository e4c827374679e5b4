#pragma once
// Deep links: URLs of the application's own schemes handed to the program on
// its command line, at its own start or by a later launch (single instance).
//
// An argument list carries a deep link only when it holds exactly one
// argument after the program path, no longer than the service's limit, and
// that argument parses as a URL whose scheme is one of the service's
// schemes. A longer one is never parsed.
//
// Listeners run on the thread that hands the arguments over: the main thread
// at start, the single-instance service's thread for a later launch.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::services {

class DeepLinks {
public:
    // Name of the event emitted for every deep link taken.
    static constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

    // payload: a JSON array holding the serialized URLs.
    using Listener = std::function<void(std::string_view event, const std::string& payload)>;

    // max_length: of the one argument, in bytes; 0: no limit.
    explicit DeepLinks(std::vector<std::string> schemes, std::size_t max_length = 0);

    // Whether the argument list would be a deep link but for its length:
    // its one argument is over the limit and begins with one of the
    // service's schemes (the rest of it is not parsed).
    bool too_long(const std::vector<std::string>& arguments) const;

    // The serialized URL the argument list carries, or nullopt.
    std::optional<std::string> deep_link_in(const std::vector<std::string>& arguments) const;

    // Makes the argument list's deep link the current one and emits the
    // event; an argument list without one changes nothing. Returns whether
    // a link was taken.
    bool take_arguments(const std::vector<std::string>& arguments);

    // The current deep links: empty, or the one last taken.
    std::vector<std::string> current() const;

    // Listeners stay for the life of the service.
    void listen(Listener listener);

    static std::string event_payload(const std::string& url);

private:
    // One argument, longer than the limit: never parsed.
    bool over_limit(const std::vector<std::string>& arguments) const;

    std::vector<std::string> schemes_;
    std::size_t max_length_ = 0;
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
    std::vector<std::shared_ptr<const Listener>> listeners_;
};

}  // namespace platform::services
