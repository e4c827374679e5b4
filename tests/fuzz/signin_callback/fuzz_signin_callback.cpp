// Reads arbitrary bytes as the deep link of a sign-in callback, with one
// sign-in waiting. A callback is passed on only when it carries the waiting
// state, and then exactly once, to the runtime's own callback page with the
// code and the state alone; anything else leaves the waiting sign-in as it
// was. Nothing longer than the deep-link bound is ever passed on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "src/signin/browser_signin.h"

namespace {

using lumovane::CallbackDecision;
using lumovane::PendingDesktopAuthorization;

void check(bool condition) {
    if (!condition) std::abort();
}

const PendingDesktopAuthorization kWaiting{"AbCdEfGhIjKlMnOpQrStUv", "http://127.0.0.1:51883", 2000000000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = platform::url::parse(text);
    const platform::url::Url* url = parsed.ok() ? &parsed.value() : nullptr;

    lumovane::DesktopAuthState state;
    *state.pending.lock() = kWaiting;
    const lumovane::WallClock clock = [] { return lumovane::WallClockSeconds{1900000000, false}; };
    const CallbackDecision decision = lumovane::decide_desktop_auth_callback(url, state, clock);
    check(decision.kind != CallbackDecision::Kind::lock_failed);

    if (decision.kind != CallbackDecision::Kind::navigate) {
        check(!decision.target.has_value());
        check(decision.refusal == lumovane::CallbackRefusal::invalid_url ||
              decision.refusal == lumovane::CallbackRefusal::state_mismatch);
        check(*state.pending.lock() == kWaiting);
        return 0;
    }

    check(url != nullptr);
    check(url->href().size() <= lumovane::kDesktopAuthCallbackMaxUrlLength);
    check(!state.pending.lock()->has_value());
    check(decision.target.has_value());
    const platform::url::Url& target = *decision.target;
    check(target.origin() == kWaiting.runtime_origin);
    check(target.pathname() == lumovane::kDesktopAuthRuntimeCallbackPath);
    check(!target.fragment().has_value());
    check(target.username().empty() && target.password().empty());
    const auto pairs = lumovane::collect_exact_query_params(target, {"code", "state"});
    check(pairs.has_value());
    check(lumovane::find_query_param(*pairs, "state") == kWaiting.state);
    const auto code = lumovane::find_query_param(*pairs, "code");
    check(code.has_value() && lumovane::is_base64url_token(*code, 1, lumovane::kDesktopAuthCallbackValueMaxLength));
    // The code passed on is the one the link carried.
    const auto carried = lumovane::collect_exact_query_params(*url, {"code", "state"});
    check(carried.has_value() && lumovane::find_query_param(*carried, "code") == code);

    // Taken once: the same link again finds nothing waiting.
    const CallbackDecision again = lumovane::decide_desktop_auth_callback(url, state, clock);
    check(again.kind == CallbackDecision::Kind::refused && again.refusal == lumovane::CallbackRefusal::none_pending);
    return 0;
}
