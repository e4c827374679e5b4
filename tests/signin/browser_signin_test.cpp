/*
 * Exercises both halves of the desktop browser sign-in: a start, which checks an authorize URL,
 * records a pending authorization and opens the browser, and a callback link, which completes or
 * refuses that record. FakeShell supplies settings, port, clock, opener and window, so a test
 * picks the outcomes and then reads what was asked of it. The halves meet in DesktopAuthState,
 * whose pending record the tests read through pending_of, overwrite directly, or make unusable
 * with poison. start_now runs a start to its outcome; deliver runs a callback and gathers its
 * stderr text, where a refusal shows. The predicates and the expiry arithmetic are tested first,
 * as tables of inputs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "src/signin/browser_signin.h"
#include "tests/signin/stderr_capture.h"
#include "tests/support/runtime_settings.h"

namespace {

using lumovane::CallbackDecision;
using lumovane::CallbackRefusal;
using lumovane::DesktopAuthServices;
using lumovane::DesktopAuthState;
using lumovane::DesktopRuntimeConfig;
using lumovane::PendingDesktopAuthorization;
using lumovane::RemoteServer;
using lumovane::RuntimeProfile;
using lumovane::WallClockSeconds;
using platform::url::Url;

constexpr uint16_t kPort = 51883;
// The length is part of the fixture: the start tests refuse this text with one character removed
// or added.
const std::string kState = "abcdefghijklmnopqrstuv";                         // 22
// Also an exact length. Dropping the first character or adding a "=" must make the start refuse
// the query.
const std::string kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";  // 43

using lumovane::testing::local_settings;
using lumovane::testing::remote_settings;
using lumovane::testing::url;

// Inserts both values as they stand, without percent-encoding, so a test can pass a malformed one
// such as kChallenge + "=" and have it reach the check unchanged.
std::string authorize_query(std::string_view state = kState, std::string_view challenge = kChallenge) {
    return "client=lumovane&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=" + std::string(state) +
           "&code_challenge=" + std::string(challenge) + "&code_challenge_method=S256&provider=google";
}

// Uses the built-in origin, so the result is refused as soon as a FakeShell has auth_url set to
// another one. An empty query still leaves the trailing "?".
std::string authorize_url(std::string_view query) {
    return std::string(lumovane::product_web_origin()) + "/api/lumovane/auth/authorize?" + std::string(query);
}

// Gives the caller its own value, so an expectation never holds on to the guard that lock()
// returns.
std::optional<PendingDesktopAuthorization> pending_of(DesktopAuthState& state) { return state.pending.copy(); }

// Leaves the lock marked as failed: the exception unwinds through the live guard and is swallowed
// here so that the test can go on. Starts and callbacks on this state then report "failed to lock
// desktop auth state".
void poison(DesktopAuthState& state) {
    try {
        // Has to be a named variable: a temporary would release the lock before the throw, and
        // nothing would be poisoned.
        auto access = state.pending.lock();
        throw std::runtime_error("failure while holding the lock");
    } catch (const std::runtime_error&) {
    }
}

// The shell as a start sees it, recording what the start asked of it.
struct FakeShell {
    // A usable local profile, so a test that changes nothing gets a start that succeeds.
    platform::Result<DesktopRuntimeConfig> settings = local_settings();
    // Empty makes local_runtime_url fail; a remote profile does not need it.
    std::optional<uint16_t> port = kPort;
    // Stands still unless a test moves it, which makes expiry exact: a start at this time records
    // 1'700'000'600.
    WallClockSeconds now{1'700'000'000, false};
    // Empty leaves the built-in authorize origin in force.
    std::optional<std::string> auth_url;
    platform::Status opener_result;
    // Set: the browser stays open, the opener's outcome waits in `running`.
    bool browser_runs_on = false;
    // Completion callbacks in the order of the starts. Calling running[0] ends the first browser;
    // the entry stays in the vector, so later indexes do not shift.
    std::vector<std::function<void(platform::Status)>> running;
    platform::Status navigate_result;
    std::vector<std::string> opened;
    std::vector<std::string> navigated;

    // The lambdas hold a pointer to this object and read its fields when called. A test may
    // therefore change the clock or a result between two starts, but the FakeShell must stay in
    // place for as long as any of these services or a waiting callback may run.
    DesktopAuthServices services() {
        DesktopAuthServices s;
        s.load_settings = [this] { return settings; };
        s.local_runtime_url = [this]() -> platform::Result<Url> {
            if (!port) return platform::make_error("desktop sidecar port unavailable");
            return platform::url::parse("http://127.0.0.1:" + std::to_string(*port));
        };
        s.clock = [this] { return now; };
        s.auth_url_override = [this] { return auth_url; };
        // Reports in one of two ways: it keeps the callback for the test to call later, or calls
        // it before returning. start_now depends on the second.
        s.open_external_url = [this](const Url& u, std::function<void(platform::Status)> done) {
            opened.push_back(u.href());
            if (browser_runs_on) {
                running.push_back(std::move(done));
            } else {
                done(opener_result);
            }
        };
        s.navigate_main_window = [this](const Url& u) {
            // Recorded before the result is returned, so a navigation that fails is still seen as
            // attempted.
            navigated.push_back(u.href());
            return navigate_result;
        };
        return s;
    }
    // The callback half takes a clock by itself rather than the whole set of services; it follows
    // the same `now`.
    lumovane::WallClock clock() {
        return [this] { return now; };
    }
};

// A start whose outcome is known before it returns (the browser is not left running).
platform::Status start_now(const Url& authorize, DesktopAuthState& state, FakeShell& shell) {
    // Captured by reference below, so browser_runs_on must be false: a callback kept in `running`
    // would write to this variable after the function has returned.
    std::optional<platform::Status> outcome;
    lumovane::start_desktop_authorization(authorize, state, shell.services(),
                                          [&outcome](platform::Status s) { outcome = std::move(s); });
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. The error below stands in when no outcome came.
    EXPECT_TRUE(outcome.has_value());
    return outcome ? *outcome : platform::make_error("no outcome");
}

TEST(DesktopAuthPredicates, TokensAndQueryParameters) {
    struct Case {
        std::string text;
        // Both bounds are inclusive: with 1 and 128, a text of 128 characters passes while 129 and
        // the empty text fail.
        size_t min, max;
        bool expected;
    } cases[] = {
        {kState, 22, 22, true},
        {kState + "A", 22, 22, false},
        {kChallenge, 43, 43, true},
        {kChallenge + "=", 43, 44, false},
        {"a", 1, 128, true},
        {"", 1, 128, false},
        {std::string(128, 'Z'), 1, 128, true},
        {std::string(129, 'Z'), 1, 128, false},
        {"ab.c", 1, 128, false},
        {"ab+c", 1, 128, false},
        {"ab c", 1, 128, false},
        {"a-b_c09", 1, 128, true},
        {"\xc3\xa9", 1, 128, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lumovane::is_base64url_token(c.text, c.min, c.max), c.expected) << c.text;

    // The query must hold exactly these names, once each, in either order. A missing, repeated or
    // additional parameter gives no result at all, not a partial one.
    const std::vector<std::string_view> names = {"code", "state"};
    struct QueryCase {
        std::string link;
        bool collected;
    } queries[] = {
        {"lumovane://auth/callback?code=a&state=b", true},
        {"lumovane://auth/callback?state=b&code=a", true},
        {"lumovane://auth/callback?code=a", false},
        {"lumovane://auth/callback?code=a&state=b&x=1", false},
        {"lumovane://auth/callback?code=a&code=b", false},
        {"lumovane://auth/callback", false},
    };
    for (const auto& q : queries)
        EXPECT_EQ(lumovane::collect_exact_query_params(url(q.link), names).has_value(), q.collected) << q.link;

    // Values come back form-decoded, so "%2F+x" reads as "/ x". The name "a" occurs twice to show
    // that the lookup gives the first value, "1".
    auto pairs = lumovane::query_pairs(url("http://h/?a=1&b=%2F+x&a=2"));
    EXPECT_EQ(lumovane::find_query_param(pairs, "a"), "1");
    EXPECT_EQ(lumovane::find_query_param(pairs, "b"), "/ x");
    EXPECT_EQ(lumovane::find_query_param(pairs, "c"), std::nullopt);
}

// The text must already be written the way a parsed URL gives its origin. A trailing slash, an
// upper-case host or a spelled-out port 80 on http is refused, although each would parse to a
// valid address.
TEST(DesktopAuthPredicates, BareOrigins) {
    struct Case {
        std::string_view text;
        bool expected;
    } cases[] = {
        {"http://127.0.0.1:51883", true},
        {"https://lab.example.com", true},
        {"http://127.0.0.1:51883/", false},
        {"http://127.0.0.1:80", false},  // the origin drops the default port
        {"http://user@127.0.0.1:51883", false},
        {"http://127.0.0.1:51883/x", false},
        {"http://127.0.0.1:51883?q", false},
        {"http://127.0.0.1:51883#f", false},
        {"HTTP://Example.com", false},
        {"ftp://example.com", false},
        {"lumovane://auth", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lumovane::is_bare_http_origin(c.text), c.expected) << c.text;
}

// Marking removes every existing `desktop` pair and appends a single desktop=1 at the end.
// "a=x%20y&desktop=1&b=2" becomes "a=x+y&b=2&desktop=1": the other pairs keep their order but are
// encoded anew, so the space turns into "+". A fragment survives.
TEST(DesktopAuthPredicates, StartPageMarking) {
    struct Case {
        std::string link;
        // What the predicate says of the link before marking. Exactly one desktop=1 is needed, so
        // the doubled pair counts as unmarked.
        bool marked;
        // Empty where the address cannot be marked: a different path, including one that differs
        // in case or by a final slash, or a scheme other than http and https. The lumovane-startup
        // row shows that such a link can still count as marked.
        std::optional<std::string> after;  // what marking gives
    } cases[] = {
        {"http://127.0.0.1:51883/auth/start", false, "http://127.0.0.1:51883/auth/start?desktop=1"},
        {"http://127.0.0.1:51883/auth/start?desktop=1", true, "http://127.0.0.1:51883/auth/start?desktop=1"},
        {"http://127.0.0.1:51883/auth/start?desktop=1&desktop=1", false,
         "http://127.0.0.1:51883/auth/start?desktop=1"},
        {"http://127.0.0.1:51883/auth/start?desktop=true", false, "http://127.0.0.1:51883/auth/start?desktop=1"},
        {"http://127.0.0.1:51883/auth/start?next=%2F&desktop=0", false,
         "http://127.0.0.1:51883/auth/start?next=%2F&desktop=1"},
        {"http://127.0.0.1:51883/auth/start?a=x%20y&desktop=1&b=2", true,
         "http://127.0.0.1:51883/auth/start?a=x+y&b=2&desktop=1"},
        {"https://lab.example.com/auth/start#top", false, "https://lab.example.com/auth/start?desktop=1#top"},
        {"http://127.0.0.1:51883/auth/start/", false, std::nullopt},
        {"http://127.0.0.1:51883/Auth/start", false, std::nullopt},
        {"lumovane-startup://localhost/auth/start?desktop=1", true, std::nullopt},
        {"file:///auth/start", false, std::nullopt},
    };
    for (const auto& c : cases) {
        Url u = url(c.link);
        EXPECT_EQ(lumovane::is_desktop_auth_start_url(u), c.marked) << c.link;
        auto marked = lumovane::mark_desktop_auth_start_url(u);
        EXPECT_EQ(marked ? std::optional(marked->href()) : std::nullopt, c.after) << c.link;
        if (marked) {
            // Ties the two functions together: whatever marking returns must be recognised by the
            // predicate.
            EXPECT_TRUE(lumovane::is_desktop_auth_start_url(*marked)) << c.link;
        }
    }
}

TEST(DesktopAuthPredicates, AuthorizeAddresses) {
    // Read from the code under test instead of being repeated here. The row built with substr(5)
    // cuts off "https" and puts "http" in its place, giving the same address without TLS.
    const std::string product = std::string(lumovane::product_web_origin());
    const std::string path = "/api/lumovane/auth/authorize";
    using Override = std::optional<std::string>;
    struct Case {
        std::string link;
        // Empty means the built-in origin applies. Any value that is set replaces it, even "",
        // which then matches nothing. Trailing slashes, host case and port 443 do not matter in an
        // override, but it must be https and carry no path, query or user name.
        Override override_origin;
        bool expected;
    } cases[] = {
        {product + path, std::nullopt, true},
        {product + path + "?anything=1#f", std::nullopt, true},
        {product + path + "/", std::nullopt, false},
        {product + "/api/lumovane/auth", std::nullopt, false},
        {"http" + product.substr(5) + path, std::nullopt, false},
        {"https://auth.example.com" + path, std::nullopt, false},
        {"https://auth.example.com" + path, "https://auth.example.com", true},
        {"https://auth.example.com" + path, "https://auth.example.com///", true},
        {"https://auth.example.com:8443" + path, "https://auth.example.com:8443/", true},
        {"https://auth.example.com" + path, "https://AUTH.example.com:443", true},
        {product + path, "https://auth.example.com", false},  // no fallback to the built-in origin
        {"https://auth.example.com" + path, "", false},
        {"http://auth.example.com" + path, "http://auth.example.com", false},
        {"https://auth.example.com" + path, "https://auth.example.com/base", false},
        {"https://auth.example.com" + path, "https://auth.example.com/?x", false},
        {"https://auth.example.com" + path, "https://user@auth.example.com", false},
        {"https://auth.example.com" + path, "auth.example.com", false},
        {product + path, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lumovane::is_allowed_authorize_url(url(c.link), c.override_origin), c.expected)
            << c.link << " override " << c.override_origin.value_or("(none)");

    ::setenv("AUTH_URL", "https://auth.example.com/", 1);
    // From here on the override comes from the AUTH_URL environment variable. It belongs to the
    // whole process, so it must be unset again before other tests run.
    EXPECT_TRUE(lumovane::is_desktop_authorize_url(url("https://auth.example.com" + path)));
    // The variable replaces the built-in origin and does not add to it.
    EXPECT_FALSE(lumovane::is_desktop_authorize_url(url(product + path)));
    ::setenv("AUTH_URL", "\xff", 1);  // not valid text: as if unset
    EXPECT_TRUE(lumovane::is_desktop_authorize_url(url(product + path)));
    ::unsetenv("AUTH_URL");
    EXPECT_TRUE(lumovane::is_desktop_authorize_url(url(product + path)));
}

TEST(DesktopAuthClock, ExpirySaturatesAndHandlesClocksBefore1970) {
    // An authorization lives 600 seconds: 1000 + 600 = 1600.
    EXPECT_EQ(lumovane::desktop_auth_expiry({1000, false}), 1600u);
    // A clock before 1970 with zero seconds counts from zero, giving 0 + 600.
    EXPECT_EQ(lumovane::desktop_auth_expiry({0, true}), 600u);
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // Plain unsigned addition would wrap round to 589, and the new record would look long expired.
    EXPECT_EQ(lumovane::desktop_auth_expiry({kMax - 10, false}), kMax);
    // The edge of the clamp: this sum is exactly kMax and still fits.
    EXPECT_EQ(lumovane::desktop_auth_expiry({kMax - 600, false}), kMax);
    WallClockSeconds now = lumovane::read_system_clock();
    EXPECT_FALSE(now.before_epoch);
    // Just a plausibility bound on the real clock, since its exact value cannot be known.
    EXPECT_GT(now.seconds, 1'600'000'000u);
}

// The rows after the two good ones each spoil the query in a single way, apart from the empty one
// at the end, so a refusal points to one check. Parameter order is free and redirect_uri is
// compared after decoding, as the second row shows with an unencoded address.
TEST(DesktopAuthStart, AcceptsOnlyTheExactQueryAndRecordsTheState) {
    const std::string good = authorize_query();
    struct Case {
        std::string query;
        bool accepted;
    } cases[] = {
        {good, true},
        {"provider=google&code_challenge_method=S256&code_challenge=" + kChallenge + "&state=" + kState +
             "&redirect_uri=lumovane://auth/callback&client=lumovane",
         true},
        {good + "&extra=1", false},
        {good + "&state=" + kState, false},
        {authorize_query(kState, kChallenge + "="), false},
        {authorize_query(kState.substr(1), kChallenge), false},
        {authorize_query(kState + "a", kChallenge), false},
        {authorize_query(kState, kChallenge.substr(1)), false},
        {authorize_query("abcdefghijklmnopqrst.v", kChallenge), false},
        {"client=Lumovane&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=" + kState + "&code_challenge=" +
             kChallenge + "&code_challenge_method=S256&provider=google",
         false},
        {"client=lumovane&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback%2F&state=" + kState +
             "&code_challenge=" + kChallenge + "&code_challenge_method=S256&provider=google",
         false},
        {"client=lumovane&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=" + kState + "&code_challenge=" +
             kChallenge + "&code_challenge_method=plain&provider=google",
         false},
        {"client=lumovane&redirect_uri=lumovane%3A%2F%2Fauth%2Fcallback&state=" + kState + "&code_challenge=" +
             kChallenge + "&code_challenge_method=S256&provider=github",
         false},
        {"", false},
    };
    for (const auto& c : cases) {
        // A fresh shell and state for each row, or a record left by an accepted query would hide a
        // refusal that failed to stay clean.
        FakeShell shell;
        DesktopAuthState state;
        auto started = start_now(url(authorize_url(c.query)), state, shell);
        if (c.accepted) {
            ASSERT_TRUE(started.ok()) << c.query << ": " << started.error();
            // Compares the whole record: the state from the query, the runtime origin, and the
            // fake clock's 1'700'000'000 plus 600.
            EXPECT_EQ(pending_of(state),
                      (PendingDesktopAuthorization{kState, "http://127.0.0.1:51883", 1'700'000'600}));
            // The expectation goes through the URL parser too, because the opener records the
            // parsed address and not the text typed here.
            EXPECT_EQ(shell.opened, std::vector<std::string>{url(authorize_url(c.query)).href()});
        } else {
            ASSERT_FALSE(started.ok()) << c.query;
            EXPECT_EQ(started.error(), "desktop authorize URL is not valid") << c.query;
            // A refused query must leave no trace: nothing recorded and no browser opened.
            EXPECT_EQ(pending_of(state), std::nullopt);
            EXPECT_TRUE(shell.opened.empty());
        }
        EXPECT_TRUE(shell.navigated.empty());
    }
}

// The origin recorded at the start is where the callback will later send the main window. A local
// profile builds it from the port; a remote one takes it from the stored server and works without
// a port. Errors from the settings or the port reach the caller word for word.
TEST(DesktopAuthStart, RuntimeOriginAndItsFailures) {
    const Url authorize = url(authorize_url(authorize_query()));
    struct Case {
        platform::Result<DesktopRuntimeConfig> settings;
        std::optional<uint16_t> port;
        // Holds either kind of text, so `ok` decides which of the two it is compared with.
        std::string outcome;  // the origin recorded, or the error
        bool ok;
    } cases[] = {
        {local_settings(), kPort, "http://127.0.0.1:51883", true},
        {local_settings(), std::nullopt, "desktop sidecar port unavailable", false},
        {remote_settings("https://lab.example.com:8443", "https://lab.example.com:8443"), std::nullopt,
         "https://lab.example.com:8443", true},
        {remote_settings("https://lab.example.com:8443", "https://lab.example.com"), kPort,
         "stored remote server trusted origin does not match base URL", false},
        {platform::make_error("missing field `locale` at line 1 column 2"), kPort,
         "missing field `locale` at line 1 column 2", false},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.settings = c.settings;
        shell.port = c.port;
        DesktopAuthState state;
        auto started = start_now(authorize, state, shell);
        // Fatal, because the branches below read pending_of(state) or error() and need the outcome
        // to be of the expected kind.
        ASSERT_EQ(started.ok(), c.ok) << c.outcome;
        if (c.ok) {
            EXPECT_EQ(pending_of(state)->runtime_origin, c.outcome);
        } else {
            EXPECT_EQ(started.error(), c.outcome);
            EXPECT_EQ(pending_of(state), std::nullopt);
            EXPECT_TRUE(shell.opened.empty());
        }
    }

    FakeShell shell;
    DesktopRuntimeConfig remote_without_server;
    // The remote profile is chosen but no server is stored, which has its own error instead of
    // falling back to the local runtime.
    remote_without_server.active_profile = RuntimeProfile::Remote;
    shell.settings = remote_without_server;
    DesktopAuthState state;
    auto started = start_now(authorize, state, shell);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "remote runtime is not configured");
}

TEST(DesktopAuthStart, OverrideClockAndReplacement) {
    DesktopAuthState state;
    FakeShell shell;
    shell.auth_url = "https://auth.example.com";
    // With an override the built-in origin is no longer accepted.
    auto refused = start_now(url(authorize_url(authorize_query())), state, shell);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "desktop authorize URL is not valid");

    const std::string first = "https://auth.example.com/api/lumovane/auth/authorize?" + authorize_query();
    // As long as kState, 22 characters, so it passes the length check, yet different enough to
    // tell the two records apart.
    const std::string second_state = "ZYXWVUTSRQPONMLKJIHGFE";
    const std::string second = "https://auth.example.com/api/lumovane/auth/authorize?" + authorize_query(second_state);
    shell.now = {0, true};
    ASSERT_TRUE(start_now(url(first), state, shell).ok());
    // The clock lies before 1970, so the expiry is counted from zero.
    EXPECT_EQ(pending_of(state)->expires_at, 600u);
    shell.now = {5000, false};
    ASSERT_TRUE(start_now(url(second), state, shell).ok());
    // The second start replaces state and expiry alike: 5000 + 600 = 5600. A single record is
    // kept, so the first sign-in can no longer be completed.
    EXPECT_EQ(pending_of(state), (PendingDesktopAuthorization{second_state, "http://127.0.0.1:51883", 5600}));
}

TEST(DesktopAuthStart, BrowserFailureClearsAndReturnsToTheRuntime) {
    FakeShell shell;
    shell.opener_result = platform::make_error("external opener exited unsuccessfully");
    // Navigation fails as well, to show that the caller still gets the opener's error and not this
    // one.
    shell.navigate_result = platform::make_error("main window is not available");
    DesktopAuthState state;
    auto started = start_now(url(authorize_url(authorize_query())), state, shell);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "external opener exited unsuccessfully");
    EXPECT_EQ(pending_of(state), std::nullopt);
    // The window is sent to the runtime's own callback page with an error code, so the page there
    // learns that no sign-in is coming.
    EXPECT_EQ(shell.navigated,
              std::vector<std::string>{"http://127.0.0.1:51883/auth/callback?error=browser_open_failed"});
}

// The browser may fail long after the start returned; a start made in
// between keeps its record, and every outcome is reported once.
TEST(DesktopAuthStart, BrowserFailureArrivesLater) {
    FakeShell shell;
    shell.browser_runs_on = true;
    DesktopAuthState state;
    std::vector<std::string> outcomes;
    // Not start_now: its callback refers to a local variable that would be gone by the time these
    // outcomes arrive. `outcomes` lives as long as the test.
    auto start = [&](const std::string& query) {
        lumovane::start_desktop_authorization(url(authorize_url(query)), state, shell.services(),
                                              [&outcomes](platform::Status s) {
                                                  outcomes.push_back(s ? "ok" : s.error());
                                              });
    };
    start(authorize_query());
    EXPECT_TRUE(outcomes.empty()) << "the start does not wait for the browser";
    // The record is already in place while the browser is still open, since a callback may come at
    // any moment from then on.
    EXPECT_EQ(pending_of(state)->state, kState);

    const std::string second_state = "ZYXWVUTSRQPONMLKJIHGFE";
    start(authorize_query(second_state));
    // Fatal, because the two entries are indexed below.
    ASSERT_EQ(shell.running.size(), 2u);
    // The first browser fails after the second start has taken over the record. Clearing without
    // regard to whose record it is would break the sign-in that is still in progress.
    shell.running[0](platform::make_error("external opener exited unsuccessfully"));
    EXPECT_EQ(outcomes, std::vector<std::string>{"external opener exited unsuccessfully"});
    EXPECT_EQ(pending_of(state)->state, second_state) << "the later start keeps its record";
    EXPECT_EQ(shell.navigated,
              std::vector<std::string>{"http://127.0.0.1:51883/auth/callback?error=browser_open_failed"});

    // This failure belongs to the current record, so now it is cleared.
    shell.running[1](platform::make_error("external opener exited unsuccessfully"));
    EXPECT_EQ(pending_of(state), std::nullopt);
    // Each failure navigates, including the one whose record had been replaced.
    EXPECT_EQ(shell.navigated.size(), 2u);
    EXPECT_EQ(outcomes.size(), 2u);
}

TEST(DesktopAuthStart, PoisonedLockRefusesEveryStart) {
    FakeShell shell;
    DesktopAuthState state;
    poison(state);
    // Tried twice to show that a failed start does not repair the lock: the refusal is lasting.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto started = start_now(url(authorize_url(authorize_query())), state, shell);
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), "failed to lock desktop auth state");
    }
    // Without a record the callback could not be matched, so the browser must not be opened
    // either.
    EXPECT_TRUE(shell.opened.empty());
    // A URL that is not acceptable is refused for that reason first.
    auto refused = start_now(url(authorize_url("")), state, shell);
    // The URL check comes before the lock is touched, hence the different error on the same
    // poisoned state.
    EXPECT_EQ(refused.error(), "desktop authorize URL is not valid");
}

// ---- callback ----

struct CallbackRun {
    // Empty when the callback was accepted and the navigation succeeded.
    std::string stderr_text;
    std::vector<std::string> navigated;
};

// Runs one callback link from its raw text, with the shell's clock and navigation result.
CallbackRun deliver(std::string_view link, DesktopAuthState& state, FakeShell& shell) {
    CallbackRun run;
    // Must exist before the handler runs and be taken after it, or the refusal line would go to
    // the real stderr and be missed.
    StderrCapture capture;
    lumovane::handle_desktop_auth_callback(link, state, shell.clock(), [&](const Url& u) {
        run.navigated.push_back(u.href());
        return shell.navigate_result;
    });
    run.stderr_text = capture.take();
    return run;
}

// By default the record that a start at FakeShell's initial time would leave, without running one.
PendingDesktopAuthorization pending_record(uint64_t expires_at = 1'700'000'600) {
    return {kState, "http://127.0.0.1:51883", expires_at};
}

TEST(DesktopAuthCallback, RefusalsInTheirOrder) {
    const std::string link = "lumovane://auth/callback?code=abc&state=" + kState;
    // Refusals share this prefix. Lock and navigation failures are worded differently.
    const std::string refused = "ignored desktop authentication callback: ";
    enum class After { kept, gone };
    struct Case {
        std::string link;
        std::optional<PendingDesktopAuthorization> pending;
        uint64_t now;
        std::string line;  // empty: accepted
        // `kept` means the record is unchanged; `gone` means none is left, which also covers the
        // row that began without one. Malformed links and a wrong state keep it, so a stray link
        // cannot end a sign-in; expiry and an unusable runtime origin drop it.
        After after;
    } cases[] = {
        {link, pending_record(), 1'700'000'000, "", After::gone},
        {"LUMOVANE://auth/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "", After::gone},
        {"lumovane://auth/callback?state=" + kState + "&code=abc", pending_record(), 1'700'000'600, "", After::gone},
        {"lumovane://AUTH/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback/?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth:1/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://u:p@auth/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {link + "#f", pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {link + "&x=1", pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {link + "&code=abc", pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback?code=abc", pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback?code=&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback?code=" + std::string(129, 'c') + "&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback?code=a%3Db&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://auth/callback?code=a.b&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"lumovane://other/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"https://auth/callback?code=abc&state=" + kState, pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {"not a url", pending_record(), 1'700'000'000, "invalid callback URL", After::kept},
        {link, std::nullopt, 1'700'000'000, "no pending authorization", After::gone},
        {link, pending_record(), 1'700'000'601, "authorization expired", After::gone},
        {"lumovane://auth/callback?code=abc&state=ZYXWVUTSRQPONMLKJIHGFE", pending_record(), 1'700'000'000, "state mismatch", After::kept},
        {link, PendingDesktopAuthorization{kState, "not an origin", 1'700'000'600}, 1'700'000'000, "invalid runtime", After::gone},
    };
    // The last valid second is the expiry itself: 1'700'000'600 is accepted and 1'700'000'601 is
    // expired. An upper-case scheme passes because URL parsing lowers it, while an upper-case host
    // is refused.
    for (const auto& c : cases) {
        FakeShell shell;
        shell.now = {c.now, false};
        DesktopAuthState state;
        *state.pending.lock() = c.pending;
        CallbackRun run = deliver(c.link, state, shell);
        if (c.line.empty()) {
            EXPECT_EQ(run.stderr_text, "") << c.link;
            // The target is the same for all accepted rows, including the one with state before
            // code: it is built from the two values and not copied from the link's query.
            EXPECT_EQ(run.navigated,
                      std::vector<std::string>{"http://127.0.0.1:51883/auth/callback?code=abc&state=" + kState})
                << c.link;
        } else {
            EXPECT_EQ(run.stderr_text, refused + c.line + "\n") << c.link;
            EXPECT_TRUE(run.navigated.empty()) << c.link;
        }
        // Compares with the original record, so a kept one must also be unaltered.
        EXPECT_EQ(pending_of(state), c.after == After::kept ? c.pending : std::nullopt) << c.link;
    }
}

TEST(DesktopAuthCallback, SequencesAgainstOneStart) {
    FakeShell shell;
    DesktopAuthState state;
    ASSERT_TRUE(start_now(url(authorize_url(authorize_query())), state, shell).ok());
    const std::string link = "lumovane://auth/callback?code=abc&state=" + kState;

    // A wrong state keeps the sign-in; the right one then completes it once.
    EXPECT_EQ(deliver("lumovane://auth/callback?code=abc&state=wrong", state, shell).stderr_text,
              "ignored desktop authentication callback: state mismatch\n");
    // One navigation, which consumes the record. The same link delivered again below finds
    // nothing.
    EXPECT_EQ(deliver(link, state, shell).navigated.size(), 1u);
    EXPECT_EQ(deliver(link, state, shell).stderr_text,
              "ignored desktop authentication callback: no pending authorization\n");

    // Expired: cleared, so the next callback finds nothing.
    ASSERT_TRUE(start_now(url(authorize_url(authorize_query())), state, shell).ok());
    // One second past the 600 allowed, as a callback at exactly 600 would still be accepted.
    shell.now.seconds += 601;
    EXPECT_EQ(deliver(link, state, shell).stderr_text,
              "ignored desktop authentication callback: authorization expired\n");
    EXPECT_EQ(deliver(link, state, shell).stderr_text,
              "ignored desktop authentication callback: no pending authorization\n");

    // Before 1970 nothing expires.
    *state.pending.lock() = pending_record(5);
    shell.now = {0, true};
    EXPECT_EQ(deliver(link, state, shell).navigated.size(), 1u);

    // A failed navigation is written with its text; the sign-in is consumed anyway.
    *state.pending.lock() = pending_record();
    // Puts the clock back within the fresh record's lifetime after the step before 1970.
    shell.now = {1'700'000'000, false};
    shell.navigate_result = platform::make_error("main window is not available");
    CallbackRun run = deliver(link, state, shell);
    EXPECT_EQ(run.stderr_text,
              "failed to return desktop authentication to the main window: main window is not available\n");
    // The record is used up before the outcome of the navigation matters, so the same link cannot
    // be tried again.
    EXPECT_EQ(pending_of(state), std::nullopt);
}

TEST(DesktopAuthCallback, PoisonedLockAndValuesNeverPrinted) {
    FakeShell shell;
    DesktopAuthState state;
    *state.pending.lock() = pending_record();
    // A distinctive text, so that finding it in the output could not be a coincidence. Both values
    // are well-formed tokens, which takes the link past the URL checks to the state comparison.
    const std::string code = "SECRETcode123";
    CallbackRun mismatch = deliver("lumovane://auth/callback?code=" + code + "&state=OTHERstate", state, shell);
    EXPECT_EQ(mismatch.stderr_text.find(code), std::string::npos);
    EXPECT_EQ(mismatch.stderr_text.find("OTHERstate"), std::string::npos);

    poison(state);
    for (int attempt = 0; attempt < 2; ++attempt) {
        CallbackRun run = deliver("lumovane://auth/callback?code=abc&state=" + kState, state, shell);
        // No "ignored" prefix here: the link was not judged, because the record could not be read.
        EXPECT_EQ(run.stderr_text, "failed to lock desktop auth state\n");
        EXPECT_TRUE(run.navigated.empty());
    }
}

// Starts run on this thread while another consumes callbacks, and the pending record is what they
// contend for. The clock is never changed, so nothing expires and no thread writes `now` while the
// other reads it.
TEST(DesktopAuthCallback, StartAndCallbackOnTwoThreads) {
    FakeShell shell;
    DesktopAuthState state;
    const Url authorize = url(authorize_url(authorize_query()));
    const Url link = url("lumovane://auth/callback?code=abc&state=" + kState);
    std::atomic<int> navigations{0};
    std::atomic<bool> done{false};
    // Calls the decision directly instead of deliver, which would capture the stderr of the whole
    // process on each round and navigate. The decision alone removes the record.
    auto consume = [&] {
        auto decision = lumovane::decide_desktop_auth_callback(&link, state, shell.clock());
        if (decision.kind == CallbackDecision::Kind::navigate) ++navigations;
    };
    std::thread callbacks([&] {
        while (!done) consume();
        // Runs after `done` is seen, and so after the last start has returned. Without it the loop
        // could end with that record unconsumed, and even with no navigation at all.
        consume();  // the last start is still waiting unless it was completed already
    });
    int starts = 0;
    for (int i = 0; i < 2000; ++i) starts += start_now(authorize, state, shell).ok();
    // Set only after the last start, which is what the final consume relies on.
    done = true;
    // Joined before the counter is read and before the locals used by the thread go away.
    callbacks.join();
    EXPECT_EQ(starts, 2000);
    // Each start is completed at most once.
    EXPECT_LE(navigations.load(), starts);
    // Certain whatever the timing: the last record is taken either by the loop or by the final
    // consume. The count is usually below 2000, as a start may replace a record that was not yet
    // consumed.
    EXPECT_GE(navigations.load(), 1);
}

}  // namespace
