#include "context/access_policy.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "context/permission_manifests.h"
#include "platform/core/guarded.h"
#include "platform/json/json_reader.h"
#include "platform/url/url.h"
#include "platform/url/url_pattern.h"

namespace lumovane {
namespace {

using platform::url::UrlPattern;
using platform::url::WindowPattern;

struct Grant {
    // Remote grants carry their compiled pattern; a local grant has none.
    std::optional<UrlPattern> url;
    std::vector<WindowPattern> windows;
    std::vector<WindowPattern> webviews;
};

// Grants are immutable and shared: one capability's grants stand in the
// list of every command it names.
using GrantPtr = std::shared_ptr<const Grant>;
using GrantTable = std::map<std::string, std::vector<GrantPtr>, std::less<>>;

// The JSON record's shape: the URL patterns sit in a "remote" object.
struct RemoteRecord {
    std::vector<std::string> urls;
};

struct CapabilityRecord {
    std::string identifier;
    std::string description;
    bool local = false;
    std::optional<RemoteRecord> remote;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
    std::optional<std::vector<CapabilityPlatform>> platforms;
};

const platform::json::Record<CapabilityRecord>& capability_record() {
    namespace json = platform::json;
    static const auto remote = json::Record<RemoteRecord>("RemoteRecord").field("urls", &RemoteRecord::urls);
    static const json::Enum<CapabilityPlatform> platform_enum(
        "Platform", {{"linux", CapabilityPlatform::os_linux},
                     {"macOS", CapabilityPlatform::os_macos},
                     {"windows", CapabilityPlatform::os_windows},
                     {"android", CapabilityPlatform::os_android},
                     {"iOS", CapabilityPlatform::os_ios}});
    // Missing "local" grants nothing locally: the shell's pages never rely on it.
    static const auto record = json::Record<CapabilityRecord>("Capability")
                                   .field("identifier", &CapabilityRecord::identifier)
                                   .field_or_default("description", &CapabilityRecord::description)
                                   .field_or_default("local", &CapabilityRecord::local)
                                   .field("remote", &CapabilityRecord::remote, remote)
                                   .field_or_default("windows", &CapabilityRecord::windows)
                                   .field_or_default("webviews", &CapabilityRecord::webviews)
                                   .field("permissions", &CapabilityRecord::permissions)
                                   .field("platforms", &CapabilityRecord::platforms,
                                          json::array_of(platform_enum));
    return record;
}

platform::Result<std::vector<WindowPattern>> compile_labels(const std::vector<std::string>& globs) {
    std::vector<WindowPattern> patterns;
    patterns.reserve(globs.size());
    for (const std::string& glob : globs) {
        auto pattern = WindowPattern::compile(glob);
        if (!pattern.ok())
            return platform::make_error("invalid window pattern \"" + glob + "\": " + pattern.error());
        patterns.push_back(std::move(pattern).value());
    }
    return patterns;
}

// The grants one capability gives each of its commands: local first when
// asked for, then one remote grant per URL pattern in order.
platform::Result<std::vector<GrantPtr>> compile_grants(bool local, const std::vector<std::string>& urls,
                                                    const std::vector<std::string>& windows,
                                                    const std::vector<std::string>& webviews) {
    auto window_patterns = TRY(compile_labels(windows));
    auto webview_patterns = TRY(compile_labels(webviews));
    std::vector<GrantPtr> grants;
    if (local) grants.push_back(std::make_shared<const Grant>(Grant{std::nullopt, window_patterns, webview_patterns}));
    for (const std::string& url : urls) {
        auto pattern = UrlPattern::compile(url, UrlPattern::Widening::access_policy);
        if (!pattern.ok())
            return platform::make_error("invalid URL pattern \"" + url + "\": " + pattern.error());
        grants.push_back(std::make_shared<const Grant>(
            Grant{std::move(pattern).value(), window_patterns, webview_patterns}));
    }
    return grants;
}

void append_grants(GrantTable& table, const std::string& key, const std::vector<GrantPtr>& grants) {
    auto& list = table[key];
    list.insert(list.end(), grants.begin(), grants.end());
}

bool any_matches(const std::vector<WindowPattern>& patterns, std::string_view label) {
    for (const auto& pattern : patterns) {
        if (pattern.matches(label)) return true;
    }
    return false;
}

std::vector<std::string> pattern_texts(const std::vector<WindowPattern>& patterns) {
    std::vector<std::string> texts;
    for (const auto& pattern : patterns) texts.push_back(pattern.text());
    return texts;
}

std::vector<GrantInfo> describe(const GrantTable& table, std::string_view key) {
    std::vector<GrantInfo> infos;
    auto it = table.find(key);
    if (it == table.end()) return infos;
    for (const GrantPtr& grant : it->second) {
        infos.push_back({!grant->url.has_value(), grant->url ? grant->url->text() : std::string(),
                         pattern_texts(grant->windows), pattern_texts(grant->webviews)});
    }
    return infos;
}

// The grants of the shell's own pages, compiled once per page and shared by
// its commands.
platform::Result<GrantTable> build_page_grants(std::span<const PageCommand> page_commands) {
    GrantTable table;
    std::map<ShellPage, std::vector<GrantPtr>> page_grants;
    for (const PageCommand& command : page_commands) {
        auto found = page_grants.find(command.page);
        if (found == page_grants.end()) {
            const ShellPageAddress& address = shell_page_address(command.page);
            auto grants =
                TRY(compile_grants(true, shell_page_grant_patterns(command.page), {std::string(address.window)}, {}));
            found = page_grants.emplace(command.page, std::move(grants)).first;
        }
        append_grants(table, std::string(command.command_key), found->second);
    }
    return table;
}

// A page URL as the parser read it; a URL that does not parse is kept with
// its error, since it matches no remote grant.
struct ParsedPage {
    std::string text;
    platform::Result<platform::url::Url> url;
};

// The page URLs of the latest calls, parsed. A window calls with one page
// URL until it navigates, and parsing it is most of an admission's cost.
// Only the parse is kept: every call's decision is made anew from the
// grants in force.
class ParsedPages {
public:
    std::shared_ptr<const ParsedPage> get(std::string_view text) {
        {
            auto slots = slots_.lock();
            for (const auto& page : slots->pages)
                if (page && page->text == text) return page;
        }
        auto parsed = std::make_shared<const ParsedPage>(ParsedPage{std::string(text), platform::url::parse(text)});
        auto slots = slots_.lock();
        slots->pages[slots->next] = parsed;
        slots->next = (slots->next + 1) % slots->pages.size();
        return parsed;
    }

private:
    // A few windows call at once (the main window, the tray panel, the
    // update window); the oldest entry makes room.
    struct Slots {
        std::array<std::shared_ptr<const ParsedPage>, 8> pages;
        std::size_t next = 0;
    };
    platform::Guarded<Slots> slots_;
};

}  // namespace

std::string refusal_text(std::string_view command_key) {
    std::string text = "Command ";
    text.append(command_key).append(" not allowed by ACL");
    return text;
}

struct AccessPolicy::State {
    // Immutable after creation; resolving a capability reads it unlocked.
    ManifestMap manifests;
    bool application_commands_checked = true;
    mutable ParsedPages pages;

    mutable std::mutex mutex;
    GrantTable allowed;
    GrantTable denied;
};

AccessPolicy::AccessPolicy(std::unique_ptr<State> state) : state_(std::move(state)) {}
AccessPolicy::~AccessPolicy() = default;

platform::Result<std::unique_ptr<AccessPolicy>> AccessPolicy::create_builtin(
    std::span<const PageCommand> page_commands) {
    auto state = std::make_unique<State>();
    state->manifests = build_manifest_map();
    state->allowed = TRY(build_page_grants(page_commands));
    return std::unique_ptr<AccessPolicy>(new AccessPolicy(std::move(state)));
}

std::optional<std::string> AccessPolicy::check(std::string_view command_key,
                                               std::string_view window_label,
                                               std::string_view page_url) const {
    return check(command_key, window_label, window_label, page_url);
}

std::optional<std::string> AccessPolicy::check(std::string_view command_key,
                                               std::string_view window_label,
                                               std::string_view webview_label,
                                               std::string_view page_url) const {
    // The shell serves no content of its own, so no page URL belongs to the
    // application's own origin: every call is remote and local grants stay
    // unused. A URL that does not parse matches no remote grant.
    constexpr bool local_origin = false;
    if (local_origin && !state_->application_commands_checked && !command_key.starts_with("plugin:"))
        return std::nullopt;
    const std::shared_ptr<const ParsedPage> page = state_->pages.get(page_url);
    const platform::Result<platform::url::Url>& url = page->url;

    auto covers = [&](const GrantPtr& grant) {
        bool origin_matches = grant->url ? url.ok() && grant->url->matches(url.value()) : local_origin;
        return origin_matches &&
               (any_matches(grant->webviews, webview_label) || any_matches(grant->windows, window_label));
    };
    std::lock_guard lock(state_->mutex);
    // A denial, like a grant, holds only for the windows and origins of its
    // capability; there it wins over every grant.
    if (auto denied = state_->denied.find(command_key); denied != state_->denied.end())
        for (const GrantPtr& grant : denied->second)
            if (covers(grant)) return refusal_text(command_key);
    auto it = state_->allowed.find(command_key);
    if (it == state_->allowed.end()) return refusal_text(command_key);
    for (const GrantPtr& grant : it->second)
        if (covers(grant)) return std::nullopt;
    return refusal_text(command_key);
}

platform::Result<Capability> parse_capability(std::string_view json_text) {
    auto parsed = platform::json::decode(json_text, capability_record());
    if (!parsed.ok()) return platform::make_error("invalid capability: " + parsed.error());
    CapabilityRecord& record = parsed.value();
    return Capability{std::move(record.identifier),
                      std::move(record.description),
                      record.local,
                      record.remote ? std::move(record.remote->urls) : std::vector<std::string>{},
                      std::move(record.windows),
                      std::move(record.webviews),
                      std::move(record.permissions),
                      std::move(record.platforms)};
}

platform::Status AccessPolicy::add_capability(const Capability& record) {
    auto context = [&](const std::string& text) {
        return platform::make_error("capability \"" + record.identifier + "\": " + text);
    };

    // Everything is resolved and compiled before the lock is taken, so a
    // failure leaves the policy untouched and the lock is held only to merge.
    std::vector<ResolvedPermission> resolved;
    for (const std::string& identifier : record.permissions) {
        auto permissions = resolve_permission(state_->manifests, identifier);
        if (!permissions.ok()) return context(permissions.error());
        resolved.insert(resolved.end(), permissions->begin(), permissions->end());
    }
    auto grants = compile_grants(record.local, record.urls, record.windows, record.webviews);
    if (!grants.ok()) return context(grants.error());

    bool applies_here = !record.platforms;
    for (CapabilityPlatform p : record.platforms.value_or(std::vector<CapabilityPlatform>{}))
        applies_here = applies_here || p == CapabilityPlatform::os_linux;
    if (!applies_here || grants->empty()) return {};

    std::vector<std::pair<std::string, bool>> keys;  // command key, denied
    for (const ResolvedPermission& entry : resolved) {
        for (const std::string& command : entry.permission->allowed_commands)
            keys.emplace_back(command_key(entry.manifest_key, command), false);
        for (const std::string& command : entry.permission->denied_commands)
            keys.emplace_back(command_key(entry.manifest_key, command), true);
    }

    std::lock_guard lock(state_->mutex);
    for (const auto& [key, denied] : keys) append_grants(denied ? state_->denied : state_->allowed, key, *grants);
    return {};
}

std::vector<std::string> AccessPolicy::allowed_command_keys() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> keys;
    for (const auto& entry : state_->allowed) keys.push_back(entry.first);
    return keys;
}

std::vector<GrantInfo> AccessPolicy::allowed_grants(std::string_view command_key) const {
    std::lock_guard lock(state_->mutex);
    return describe(state_->allowed, command_key);
}

std::vector<GrantInfo> AccessPolicy::denied_grants(std::string_view command_key) const {
    std::lock_guard lock(state_->mutex);
    return describe(state_->denied, command_key);
}

bool AccessPolicy::application_commands_checked() const { return state_->application_commands_checked; }

}  // namespace lumovane
