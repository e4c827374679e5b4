#pragma once
// The command channel's access policy: admits a page's command call by its
// command key, the calling window (and webview) label and the page URL.
//
// Command keys: an application command by its bare name
// ("desktop_tray_refresh"); a command of a window-shell component or service
// as "plugin:" + component + "|" + command ("plugin:window|hide").

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/shell_page_url.h"
#include "platform/core/result.h"

namespace lumovane {

// The text a refused call is answered with.
std::string refusal_text(std::string_view command_key);

// The platforms a capability can be limited to.
enum class CapabilityPlatform { os_linux, os_macos, os_windows, os_android, os_ios };

// A capability: the permissions it gives the windows (or webviews) it names
// on the pages its URL patterns match.
// Every member has an initializer, so a record names only what it sets.
struct Capability {
    std::string identifier{};
    std::string description{};
    bool local = false;               // the application's own content origin too
    std::vector<std::string> urls{};  // remote URL patterns
    std::vector<std::string> windows{};
    std::vector<std::string> webviews{};
    std::vector<std::string> permissions{};
    // None: every platform.
    std::optional<std::vector<CapabilityPlatform>> platforms{};

    friend bool operator==(const Capability&, const Capability&) = default;
};

// A capability record that arrives as JSON text:
// {"identifier", "description", "local", "remote": {"urls": [...]},
//  "windows": [...], "webviews": [...], "permissions": [...], "platforms": [...]}.
// Unknown members are ignored; anything else unreadable fails.
platform::Result<Capability> parse_capability(std::string_view json_text);

// One grant as it can be inspected (patterns by the text they came from).
struct GrantInfo {
    bool local = false;               // the application's own content origin
    std::string url_pattern;          // remote grants only
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
};

// A command one of the shell's own pages calls: granted to the page's
// window on the page's origins (shell_page_grant_patterns), as a capability
// with "local" true would grant it. The command rows hand these over.
struct PageCommand {
    std::string_view command_key;
    ShellPage page;
};

class AccessPolicy {
public:
    // The built-in manifests, with the grants of `page_commands`. Fails only
    // on a defect in the shell pages' patterns.
    static platform::Result<std::unique_ptr<AccessPolicy>> create_builtin(std::span<const PageCommand> page_commands);

    AccessPolicy(const AccessPolicy&) = delete;
    AccessPolicy& operator=(const AccessPolicy&) = delete;
    ~AccessPolicy();

    // Admission of one call. Returns the refusal text ("Command {key} not
    // allowed by ACL") or nullopt when admitted. Every window of the shell
    // has one webview with its window's label, which the short form uses.
    std::optional<std::string> check(std::string_view command_key, std::string_view window_label,
                                     std::string_view page_url) const;
    std::optional<std::string> check(std::string_view command_key, std::string_view window_label,
                                     std::string_view webview_label,
                                     std::string_view page_url) const;

    // Adds a capability. An unknown permission or set, or a bad URL or
    // window pattern fails the whole addition and leaves the policy
    // unchanged. Grants are appended; adding the same capability again
    // admits nothing new.
    platform::Status add_capability(const Capability& capability);

    // Inspection, in key order / grant order.
    std::vector<std::string> allowed_command_keys() const;
    std::vector<GrantInfo> allowed_grants(std::string_view command_key) const;
    std::vector<GrantInfo> denied_grants(std::string_view command_key) const;
    bool application_commands_checked() const;

private:
    struct State;
    explicit AccessPolicy(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumovane
