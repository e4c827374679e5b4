#pragma once
// Browser sign-in. The web interface in the main window signs the user in
// through the system browser (authorization code with PKCE); the shell marks
// the runtime's sign-in start page, checks and opens the authorize URL while
// remembering its state, and hands the deep-link callback back to the runtime
// that started the sign-in. The shell never sees the PKCE verifier and never
// exchanges the code.
//
// Everything here is display-free: settings, the local runtime port, the
// clock, the system browser and the main window arrive as explicit inputs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/guarded.h"
#include "platform/core/result.h"
#include "platform/url/url.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kDesktopAuthStartPath = "/auth/start";
inline constexpr std::string_view kDesktopAuthMarkName = "desktop";
inline constexpr std::string_view kDesktopAuthMarkValue = "1";
inline constexpr std::string_view kDesktopAuthorizePath = "/api/lumovane/auth/authorize";
inline constexpr std::string_view kDesktopAuthCallbackUrl = "lumovane://auth/callback";
inline constexpr std::string_view kDesktopAuthRuntimeCallbackPath = "/auth/callback";
inline constexpr std::string_view kDesktopAuthBrowserOpenFailedQuery = "error=browser_open_failed";
inline constexpr std::string_view kAuthUrlVariable = "AUTH_URL";
inline constexpr uint64_t kDesktopAuthLifetimeSeconds = 600;
// The most token characters the callback's `code` and `state` may have.
inline constexpr std::size_t kDesktopAuthCallbackValueMaxLength = 128;
// The longest deep link that can be a sign-in callback: its fixed parts,
// the two names, and both values at their longest with every character
// percent-encoded. A longer deep link is refused unread.
inline constexpr std::size_t kDesktopAuthCallbackMaxUrlLength = kDesktopAuthCallbackUrl.size() +
                                                                std::string_view("?code=&state=").size() +
                                                                2 * 3 * kDesktopAuthCallbackValueMaxLength;

inline constexpr std::string_view kAuthorizeUrlInvalid = "desktop authorize URL is not valid";
inline constexpr std::string_view kDesktopAuthLockFailed = "failed to lock desktop auth state";
inline constexpr std::string_view kRemoteRuntimeNotConfigured = "remote runtime is not configured";

// The https origin of the product's web site, fixed at build time.
std::string_view product_web_origin();

struct PendingDesktopAuthorization {
    std::string state;           // the authorize URL's `state`, 22 token characters
    std::string runtime_origin;  // the active runtime's bare origin at the start
    uint64_t expires_at = 0;     // seconds since 1970-01-01 00:00:00 UTC

    friend bool operator==(const PendingDesktopAuthorization&, const PendingDesktopAuthorization&) = default;
};

// At most one sign-in waits for its callback. The one lock keeps a start on
// the main thread apart from a callback on the deep-link thread; it is held
// only to replace, clear or take the record. A thread that fails while
// holding it poisons it for the rest of the process.
struct DesktopAuthState {
    platform::Guarded<std::optional<PendingDesktopAuthorization>> pending;
};

// The system clock as whole seconds since 1970-01-01 00:00:00 UTC.
struct WallClockSeconds {
    uint64_t seconds = 0;       // 0 when before_epoch
    bool before_epoch = false;  // the clock reads earlier than 1970
};
using WallClock = std::function<WallClockSeconds()>;
WallClockSeconds read_system_clock();

// start + 600 s, saturating; 600 for a clock before 1970.
uint64_t desktop_auth_expiry(WallClockSeconds now);

// `AUTH_URL` as read now: absent when unset or not valid UTF-8.
std::optional<std::string> read_auth_url_override();

// ---- predicates: nothing that cannot be parsed or matched is ever true ----

bool is_base64url_token(std::string_view text, std::size_t min_length, std::size_t max_length);
// The form-decoded query pairs in order; none without a query.
platform::url::FormPairs query_pairs(const platform::url::Url& url);
std::optional<std::string> find_query_param(const platform::url::FormPairs& pairs, std::string_view name);
// The query pairs when they hold every name exactly once and nothing else.
std::optional<platform::url::FormPairs> collect_exact_query_params(const platform::url::Url& url,
                                                                   const std::vector<std::string_view>& names);
// "http://127.0.0.1:51883" yes; with a trailing "/", a path or credentials no.
bool is_bare_http_origin(std::string_view text);

platform::url::FormPairs collect_desktop_query_pairs(const platform::url::Url& url);
bool is_desktop_auth_start_url(const platform::url::Url& url);
// The start page with every `desktop` pair replaced by one `desktop=1` at
// the end; none unless http(s) with a host and the path "/auth/start".
std::optional<platform::url::Url> mark_desktop_auth_start_url(const platform::url::Url& url);

bool is_allowed_authorize_url(const platform::url::Url& url, const std::optional<std::string>& override_origin);
// Reads `AUTH_URL` at every call.
bool is_desktop_authorize_url(const platform::url::Url& url);

// ---- start and callback ----

// What a start needs from the rest of the shell. Every member must be set.
struct DesktopAuthServices {
    std::function<platform::Result<DesktopRuntimeConfig>()> load_settings;
    // The local runtime's base URL, or "desktop sidecar port unavailable".
    std::function<platform::Result<platform::url::Url>()> local_runtime_url;
    WallClock clock = read_system_clock;
    std::function<std::optional<std::string>()> auth_url_override = read_auth_url_override;
    // Starts the system opener and returns; the callback gets its outcome
    // once, later or (for a refusal or a failed start) before it returns.
    std::function<void(const platform::url::Url&, std::function<void(platform::Status)>)> open_external_url;
    // Loads the URL in the main window and shows, unminimizes and focuses it.
    std::function<platform::Status(const platform::url::Url&)> navigate_main_window;
};

// Checks the authorize URL, records the pending sign-in and starts the
// system browser without waiting for it. `done` gets the outcome once: a
// failed check at once, otherwise the opener's. When the browser cannot be
// opened the record is dropped (unless a later start has replaced it), the
// main window is sent to the runtime's "/auth/callback?error=browser_open_failed"
// and `done` gets the opener's error. `state` must outlive the opener.
void start_desktop_authorization(const platform::url::Url& authorize_url, DesktopAuthState& state,
                                 const DesktopAuthServices& services, std::function<void(platform::Status)> done);

// Why a callback was refused, as written after
// "ignored desktop authentication callback: ".
enum class CallbackRefusal { invalid_url, none_pending, expired, state_mismatch, invalid_runtime };
std::string_view callback_refusal_text(CallbackRefusal refusal);

// The runtime page a valid callback is sent to, or the reason it is refused.
// Takes the lock first for every URL (a poisoned lock gives
// kDesktopAuthLockFailed) and consumes, keeps or clears the pending record as
// the outcome requires. `url` is none when the deep link could not be parsed.
struct CallbackDecision {
    enum class Kind { navigate, refused, lock_failed } kind = Kind::refused;
    std::optional<platform::url::Url> target;  // for navigate
    CallbackRefusal refusal = CallbackRefusal::invalid_url;
};
CallbackDecision decide_desktop_auth_callback(const platform::url::Url* url, DesktopAuthState& state,
                                              const WallClock& clock);

// The deep-link handler: decides, then navigates the main window (after the
// lock is released). Refusals and a failed navigation become one line on
// standard error that never carries the code or the state.
void handle_desktop_auth_callback(
    std::string_view url_text, DesktopAuthState& state, const WallClock& clock,
    const std::function<platform::Status(const platform::url::Url&)>& navigate_main_window);

}  // namespace lumovane
