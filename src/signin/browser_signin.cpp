#include "src/signin/browser_signin.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/core/stderr_line.h"

#ifndef LUMOVANE_PRODUCT_WEB_ORIGIN
#error "LUMOVANE_PRODUCT_WEB_ORIGIN must name the product's https web origin"
#endif

namespace lumovane {
namespace {

using platform::url::FormPairs;
using platform::url::Url;

bool is_http_scheme(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

bool has_host(const Url& url) { return url.host().has_value() && !url.host()->empty(); }

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The authorize URL's query, checked value by value in a fixed order.
bool authorize_query_is_acceptable(const Url& url) {
    auto pairs = collect_exact_query_params(
        url, {"client", "redirect_uri", "state", "code_challenge", "code_challenge_method", "provider"});
    if (!pairs) return false;
    auto value = [&](std::string_view name) { return find_query_param(*pairs, name).value_or(std::string()); };
    return value("client") == "lumovane" && value("redirect_uri") == kDesktopAuthCallbackUrl &&
           value("code_challenge_method") == "S256" && value("provider") == "google" &&
           is_base64url_token(value("state"), 22, 22) && is_base64url_token(value("code_challenge"), 43, 43);
}

// The runtime's own callback page on `origin`, or none when it is no URL.
std::optional<Url> runtime_callback_url(std::string_view origin, std::optional<std::string_view> query) {
    auto parsed = platform::url::parse(origin);
    if (!parsed) return std::nullopt;
    Url url = std::move(parsed).value();
    if (!url.set_pathname(kDesktopAuthRuntimeCallbackPath)) return std::nullopt;
    url.set_query(query);
    url.set_fragment(std::nullopt);
    return url;
}

}  // namespace

std::string_view product_web_origin() { return LUMOVANE_PRODUCT_WEB_ORIGIN; }

WallClockSeconds read_system_clock() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    if (since_epoch.count() < 0) return {0, true};
    return {static_cast<uint64_t>(seconds), false};
}

uint64_t desktop_auth_expiry(WallClockSeconds now) {
    if (now.before_epoch) return kDesktopAuthLifetimeSeconds;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (now.seconds > kMax - kDesktopAuthLifetimeSeconds) return kMax;
    return now.seconds + kDesktopAuthLifetimeSeconds;
}

std::optional<std::string> read_auth_url_override() {
    const char* value = std::getenv(kAuthUrlVariable.data());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
    return text;
}

bool is_base64url_token(std::string_view text, std::size_t min_length, std::size_t max_length) {
    if (text.size() < min_length || text.size() > max_length) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

FormPairs query_pairs(const Url& url) {
    if (!url.query()) return {};
    return platform::url::parse_form_urlencoded(*url.query());
}

std::optional<std::string> find_query_param(const FormPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<FormPairs> collect_exact_query_params(const Url& url, const std::vector<std::string_view>& names) {
    FormPairs pairs = query_pairs(url);
    if (pairs.size() != names.size()) return std::nullopt;
    for (std::string_view name : names) {
        std::size_t count = 0;
        for (const auto& pair : pairs)
            if (pair.first == name) ++count;
        if (count != 1) return std::nullopt;
    }
    return pairs;
}

bool is_bare_http_origin(std::string_view text) {
    auto parsed = platform::url::parse(text);
    if (!parsed) return false;
    const Url& url = *parsed;
    return is_http_scheme(url) && has_host(url) && url.username().empty() && url.password().empty() &&
           url.path() == "/" && !url.query() && !url.fragment() && url.origin() == text;
}

FormPairs collect_desktop_query_pairs(const Url& url) {
    FormPairs desktop;
    for (auto& pair : query_pairs(url))
        if (pair.first == kDesktopAuthMarkName) desktop.push_back(std::move(pair));
    return desktop;
}

bool is_desktop_auth_start_url(const Url& url) {
    if (url.path() != kDesktopAuthStartPath) return false;
    FormPairs desktop = collect_desktop_query_pairs(url);
    return desktop.size() == 1 && desktop.front().second == kDesktopAuthMarkValue;
}

std::optional<Url> mark_desktop_auth_start_url(const Url& url) {
    if (!is_http_scheme(url) || !has_host(url) || url.path() != kDesktopAuthStartPath) return std::nullopt;
    FormPairs kept;
    for (auto& pair : query_pairs(url))
        if (pair.first != kDesktopAuthMarkName) kept.push_back(std::move(pair));
    kept.emplace_back(kDesktopAuthMarkName, kDesktopAuthMarkValue);
    Url marked = url;
    marked.set_query(platform::url::serialize_form_urlencoded(kept));
    return marked;
}

bool is_allowed_authorize_url(const Url& url, const std::optional<std::string>& override_origin) {
    if (!is_http_scheme(url) || url.path() != kDesktopAuthorizePath) return false;
    std::string origin = url.origin();
    if (!override_origin) return origin == product_web_origin();
    std::string_view text = *override_origin;
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    auto parsed = platform::url::parse(text);
    if (!parsed) return false;
    const Url& allowed = *parsed;
    if (allowed.scheme() != "https" || !allowed.username().empty() || !allowed.password().empty() ||
        allowed.path() != "/" || allowed.query() || allowed.fragment())
        return false;
    return origin == allowed.origin();
}

bool is_desktop_authorize_url(const Url& url) { return is_allowed_authorize_url(url, read_auth_url_override()); }

namespace {

// The checks of a start and its record; the record is in place on success.
platform::Result<PendingDesktopAuthorization> record_desktop_authorization(const Url& authorize_url,
                                                                           DesktopAuthState& state,
                                                                           const DesktopAuthServices& services) {
    DesktopRuntimeConfig settings = TRY(services.load_settings());
    std::string runtime_origin;
    if (settings.active_profile == RuntimeProfile::Remote) {
        if (!settings.remote_server) return platform::make_error(std::string(kRemoteRuntimeNotConfigured));
        runtime_origin = TRY(validate_stored_remote_server(*settings.remote_server));
    } else {
        runtime_origin = TRY(services.local_runtime_url()).origin();
    }

    WallClockSeconds now = services.clock();
    if (!is_allowed_authorize_url(authorize_url, services.auth_url_override()) ||
        !authorize_query_is_acceptable(authorize_url) || !is_bare_http_origin(runtime_origin))
        return platform::make_error(std::string(kAuthorizeUrlInvalid));
    PendingDesktopAuthorization record{*find_query_param(query_pairs(authorize_url), "state"),
                                       std::move(runtime_origin), desktop_auth_expiry(now)};

    auto pending = state.pending.lock_if_healthy();
    if (!pending) return platform::make_error(std::string(kDesktopAuthLockFailed));
    **pending = record;
    return record;
}

}  // namespace

void start_desktop_authorization(const Url& authorize_url, DesktopAuthState& state, const DesktopAuthServices& services,
                                 std::function<void(platform::Status)> done) {
    auto recorded = record_desktop_authorization(authorize_url, state, services);
    if (!recorded) {
        done(std::move(recorded).take_error());
        return;
    }
    services.open_external_url(
        authorize_url, [&state, started = std::move(recorded).value(), navigate = services.navigate_main_window,
                        done = std::move(done)](platform::Status opened) {
            if (!opened) {
                // A start made while the browser was on its way keeps its own record.
                if (auto pending = state.pending.lock_if_healthy(); pending && **pending == started)
                    (*pending)->reset();
                // The web interface shows why the sign-in did not continue; a
                // failure to get there changes nothing about the answer.
                if (auto target = runtime_callback_url(started.runtime_origin, kDesktopAuthBrowserOpenFailedQuery))
                    (void)navigate(*target);
            }
            done(std::move(opened));
        });
}

std::string_view callback_refusal_text(CallbackRefusal refusal) {
    switch (refusal) {
        case CallbackRefusal::invalid_url:
            return "invalid callback URL";
        case CallbackRefusal::none_pending:
            return "no pending authorization";
        case CallbackRefusal::expired:
            return "authorization expired";
        case CallbackRefusal::state_mismatch:
            return "state mismatch";
        case CallbackRefusal::invalid_runtime:
            return "invalid runtime";
    }
    return "invalid callback URL";
}

namespace {

struct CallbackValues {
    std::string code;
    std::string state;
};

std::optional<CallbackValues> read_callback_url(const Url* url) {
    if (url == nullptr) return std::nullopt;
    if (url->scheme() != "lumovane" || url->host() != std::optional<std::string>("auth") ||
        url->path() != "/callback" || !url->username().empty() || !url->password().empty() || url->port() ||
        url->fragment())
        return std::nullopt;
    auto pairs = collect_exact_query_params(*url, {"code", "state"});
    if (!pairs) return std::nullopt;
    auto code = find_query_param(*pairs, "code");
    auto state = find_query_param(*pairs, "state");
    if (!code || !state || !is_base64url_token(*code, 1, kDesktopAuthCallbackValueMaxLength) ||
        !is_base64url_token(*state, 1, kDesktopAuthCallbackValueMaxLength))
        return std::nullopt;
    return CallbackValues{std::move(*code), std::move(*state)};
}

}  // namespace

CallbackDecision decide_desktop_auth_callback(const Url* url, DesktopAuthState& state, const WallClock& clock) {
    auto pending = state.pending.lock_if_healthy();
    if (!pending) return {CallbackDecision::Kind::lock_failed, std::nullopt, CallbackRefusal::invalid_url};
    auto refuse = [](CallbackRefusal refusal) {
        return CallbackDecision{CallbackDecision::Kind::refused, std::nullopt, refusal};
    };

    WallClockSeconds now = clock();
    auto values = read_callback_url(url);
    if (!values) return refuse(CallbackRefusal::invalid_url);
    std::optional<PendingDesktopAuthorization>& record = **pending;
    if (!record) return refuse(CallbackRefusal::none_pending);
    if (!now.before_epoch && now.seconds > record->expires_at) {
        record.reset();
        return refuse(CallbackRefusal::expired);
    }
    if (values->state != record->state) return refuse(CallbackRefusal::state_mismatch);

    PendingDesktopAuthorization taken = std::move(*record);
    record.reset();
    std::string query = platform::url::serialize_form_urlencoded(
        {{"code", std::move(values->code)}, {"state", std::move(values->state)}});
    auto target = runtime_callback_url(taken.runtime_origin, query);
    if (!target) return refuse(CallbackRefusal::invalid_runtime);
    return {CallbackDecision::Kind::navigate, std::move(target), CallbackRefusal::invalid_url};
}

void handle_desktop_auth_callback(std::string_view url_text, DesktopAuthState& state, const WallClock& clock,
                                  const std::function<platform::Status(const Url&)>& navigate_main_window) {
    auto parsed = platform::url::parse(url_text);
    CallbackDecision decision = decide_desktop_auth_callback(parsed ? &parsed.value() : nullptr, state, clock);
    switch (decision.kind) {
        case CallbackDecision::Kind::lock_failed:
            platform::write_stderr_line(kDesktopAuthLockFailed);
            return;
        case CallbackDecision::Kind::refused:
            platform::write_stderr_line(std::string("ignored desktop authentication callback: ") +
                                        std::string(callback_refusal_text(decision.refusal)));
            return;
        case CallbackDecision::Kind::navigate:
            if (auto navigated = navigate_main_window(*decision.target); !navigated)
                platform::write_stderr_line("failed to return desktop authentication to the main window: " +
                                            navigated.error());
            return;
    }
}

}  // namespace lumovane
