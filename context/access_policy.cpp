#include "context/access_policy.h"

namespace lumovane {

std::string refusal_text(std::string_view command_key) {
    return "Command " + std::string(command_key) + " not allowed by ACL";
}

struct AccessPolicy::State {};

AccessPolicy::AccessPolicy(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessPolicy::~AccessPolicy() = default;

platform::Result<std::unique_ptr<AccessPolicy>> AccessPolicy::create_builtin() {
    return std::unique_ptr<AccessPolicy>(new AccessPolicy(std::make_unique<State>()));
}

std::optional<std::string> AccessPolicy::check(std::string_view command_key,
                                               std::string_view window_label,
                                               std::string_view page_url) const {
    return check(command_key, window_label, window_label, page_url);
}

std::optional<std::string> AccessPolicy::check(std::string_view command_key, std::string_view,
                                               std::string_view, std::string_view) const {
    return refusal_text(command_key);
}

platform::Status AccessPolicy::add_capability(std::string_view) {
    return platform::make_error("capabilities are not supported yet");
}

std::vector<std::string> AccessPolicy::allowed_command_keys() const { return {}; }
std::vector<GrantInfo> AccessPolicy::allowed_grants(std::string_view) const { return {}; }
std::vector<GrantInfo> AccessPolicy::denied_grants(std::string_view) const { return {}; }
bool AccessPolicy::application_commands_checked() const { return true; }

}  // namespace lumovane
