// The tray status request against the stand-in runtime: what is sent, and
// every text the panel can show when no snapshot comes back.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/core/unique_fd.h"
#include "platform/http/http_client.h"
#include "platform/process/child_process.h"
#include "src/tray/tray_fetch.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;
// The same value goes into the child's environment and into the client's AppState, so a request is
// accepted only when both sides use it. Tests also compare it with the request log, where one
// accepted request leaves this text and a newline.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

using test_support::read_file;

// Hands out consecutive numbers without probing or reserving them; the constructor's retry loop
// deals with a port already in use. The start depends on the process id, so test binaries running
// side by side usually begin apart: pid 41234 gives 41234 % 20000 = 1234, so the first port is
// 21234 and the next 21235.
uint16_t free_port() {
    static uint16_t next = static_cast<uint16_t>(20000 + (::getpid() % 20000));
    return next++;
}

// One stand-in runtime on a port of its own, stopped at the end.
class FixtureRuntime {
public:
    FixtureRuntime(const std::string& mode, const fs::path& dir) : log_(dir / "tray.log") {
        status_file_ = dir / "tray-status.json";
        // Another process may hold a port picked here: that start ends with
        // eaddrinuse, and a ready answer counts only with this child's id.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // Each attempt takes a new port. A failed child is killed and waited for before the
            // next start overwrites child_, so no attempt leaves a process behind.
            if (start(mode)) return;
            (void)child_.kill();
            (void)child_.wait();
        }
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded and the test body still runs, so later errors in the same test may only
        // follow from this one.
        ADD_FAILURE() << "the fixture runtime did not listen";
    }
    // Waiting after the kill reaps the child, so it is gone before the test's directory is
    // removed.
    ~FixtureRuntime() {
        (void)child_.kill();
        (void)child_.wait();
    }
    uint16_t port() const { return port_; }
    std::string tray_requests() const { return read_file(log_); }

private:
    bool start(const std::string& mode) {
        port_ = free_port();
        // env replaces itself with the runtime binary and keeps its process id, which is why
        // child_.id() can be compared with the id in the ready answer. The status path is passed
        // only if the file exists at this moment, so a test must write its document before
        // constructing the runtime; later rewrites go to the same path.
        auto spawned = platform::process::spawn(
            {.argv = {"env", "PORT=" + std::to_string(port_), std::string("LUMOVANE_DESKTOP_STARTUP_TOKEN=") + kToken,
                      "LUMOVANE_FIXTURE_MODE=ignore-eof,quiet," + mode, "LUMOVANE_FIXTURE_TRAY_LOG=" + log_.string(),
                      "LUMOVANE_FIXTURE_TRAY_STATUS=" + (fs::exists(status_file_) ? status_file_.string() : ""),
                      LUMOVANE_BINARY_DIR "/desktop-release/bin/lumovane_desktop"}});
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            return false;
        }
        child_ = std::move(*spawned);
        const std::string ready = "http://127.0.0.1:" + std::to_string(port_) + "/__desktop/ready";
        // The closing quote is part of the search text, so child 432 is not taken for a runtime
        // that reports 4321.
        const std::string own_id = "\"pid\":\"" + std::to_string(child_.id()) + "\"";
        platform::http::RequestOptions options;
        // Limits a single probe, so a listener that accepts but never answers cannot use up the
        // whole 30 seconds.
        options.total_timeout = std::chrono::milliseconds(500);
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            auto ended = child_.peek_exit();
            // A failed query and a child that has already exited both end the attempt at once, so
            // a port clash costs a moment and not the full deadline.
            if (!ended || *ended) return false;
            // A refused connection or a foreign answer only means not ready yet, and the loop
            // tries again.
            if (auto answer = platform::http::get(ready, options); answer && answer->body.find(own_id) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    uint16_t port_ = 0;
    fs::path log_;
    fs::path status_file_;
    platform::process::ChildProcess child_;
};

class TrayFetchTest : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next request can read it. Opening truncates, so a second call replaces the
    // document.
    void serve_status(const std::string& document) { std::ofstream(dir_.path() / "tray-status.json") << document; }
    // Fresh for each test. A runtime declared in a test body is destroyed before this member, so
    // the child stops first.
    test_support::TempDir dir_;
};

TEST_F(TrayFetchTest, SendsTheTokenAloneAndDecodesTheSnapshot) {
    FixtureRuntime runtime("", dir_.path());
    AppState state;
    set_startup_token(state, std::string(kToken));
    set_local_runtime_port(state, runtime.port());
    auto status = load_tray_status(state, DesktopRuntimeConfig{});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->runtime.status, "running");
    EXPECT_EQ(status->connections.items.size(), 2u);
    EXPECT_EQ(status->proxies.items.at(0).proxy_name, "Demo proxy");
    // The whole log is compared, so this also proves that exactly one request was made.
    EXPECT_EQ(runtime.tray_requests(), std::string(kToken) + "\n");
}

TEST_F(TrayFetchTest, ReadsTheSnapshotAgainOnEveryRequest) {
    serve_status(read_file(LUMOVANE_TESTDATA_DIR "/tray/status_without_runtime_status.json"));
    FixtureRuntime runtime("", dir_.path());
    AppState state;
    set_startup_token(state, std::string(kToken));
    set_local_runtime_port(state, runtime.port());
    auto broken = fetch_local_tray_status(state);
    ASSERT_FALSE(broken);
    // The decode message alone, with its position, without the request prefix.
    EXPECT_TRUE(broken.error().starts_with("json: missing field `status` at line 1 column ")) << broken.error();

    // Replaces the file while the runtime keeps running. The status differs from the "running" of
    // the built-in snapshot, so the check below passes only if this document was read.
    serve_status(R"({"runtime":{"mode":"local","status":"starting"},)"
                 R"("connections":{"summary":[0,0,0,0,0],"items":[],"overflow_count":0},)"
                 R"("proxies":{"summary":[0,0,0,0],"items":[],"overflow_count":0}})");
    auto fixed = fetch_local_tray_status(state);
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(fixed->runtime.status, "starting");
}

TEST_F(TrayFetchTest, FailureTexts) {
    // A null wrong_token means kToken is used. The first row lacks both values and expects the
    // token's text, which fixes the order of the two checks. Codes 401 and 503 are reported as
    // failed requests, while 204 and 299 arrive as answers with an unexpected code and get the
    // other wording.
    struct {
        const char* name;
        const char* mode;
        bool token;
        bool port;
        const char* wrong_token;
        const char* expected_start;
        bool exact;
    } cases[] = {
        {"no token, no port", "", false, false, nullptr, "desktop startup token unavailable", true},
        {"token, no port", "", true, false, nullptr, "desktop sidecar port unavailable", true},
        {"wrong token", "", true, true, "ffffffffffffffffffffffffffffffff",
         "local tray status request failed: http status: 401", true},
        {"no content", "tray-code=204", true, true, nullptr, "local tray status returned HTTP 204 No Content", true},
        {"unknown code", "tray-code=299", true, true, nullptr,
         "local tray status returned HTTP 299 <unknown status code>", true},
        {"server error", "tray-code=503", true, true, nullptr, "local tray status request failed: http status: 503",
         true},
        {"no answer in time", "tray-stall=5000", true, true, nullptr,
         "local tray status request failed: timeout: ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRuntime runtime(c.mode, dir_.path());
        AppState state;
        if (c.token) set_startup_token(state, std::string(c.wrong_token ? c.wrong_token : kToken));
        if (c.port) set_local_runtime_port(state, runtime.port());
        // Taken after the runtime is ready, so its start-up time does not count towards the limit.
        const auto started = std::chrono::steady_clock::now();
        auto status = load_tray_status(state, DesktopRuntimeConfig{});
        const auto took = std::chrono::steady_clock::now() - started;
        // Leaves the whole test on failure, so the remaining rows are not run.
        ASSERT_FALSE(status);
        if (c.exact) {
            EXPECT_EQ(status.error(), c.expected_start);
        } else {
            EXPECT_TRUE(status.error().starts_with(c.expected_start)) << status.error();
        }
        // Bounded by the overall limit of 900 ms, well short of the stalled answer.
        EXPECT_LT(took, std::chrono::milliseconds(4000));
    }
}

// A runtime that stopped by itself after a good start took its token: the
// panel names the stopped service in the settings' language, English when
// they cannot be read; a failed start and a runtime not started yet keep
// the token's text, and one started again is asked as usual.
TEST(TrayFetchStoppedRuntime, NamesTheStoppedServiceInTheUsersWords) {
    DesktopRuntimeConfig german_config;
    german_config.locale = Locale::De;
    const platform::Result<DesktopRuntimeConfig> english = DesktopRuntimeConfig{};
    const platform::Result<DesktopRuntimeConfig> german = german_config;
    const platform::Result<DesktopRuntimeConfig> unreadable = platform::make_error("settings unreadable");
    struct {
        const char* name;
        bool stopped;
        bool failed_start;
        // Refers to one of the three results above, which live until the loop is done.
        const platform::Result<DesktopRuntimeConfig>& settings;
        std::string expected;
    } cases[] = {
        {"stopped, English", true, false, english,
         "The local Lumovane service stopped. Opening a page below starts it again."},
        {"stopped, German", true, false, german,
         "Der lokale Lumovane-Dienst wurde beendet. Wenn Sie unten eine Seite öffnen, startet er erneut."},
        {"stopped, settings unreadable", true, false, unreadable,
         "The local Lumovane service stopped. Opening a page below starts it again."},
        {"failed start", false, true, german, "desktop startup token unavailable"},
        {"not started", false, false, german, "desktop startup token unavailable"},
    };
    // No runtime is started here: without a token in the state, each row must end before a request
    // could be sent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        // The recorded exit text is not part of the expected message; the panel shows only the
        // fixed sentence.
        if (c.stopped) record_runtime_stop(state, "desktop runtime exited unexpectedly: exit status: 3");
        if (c.failed_start) record_startup_failure(state, "sidecar exited before ready: exit status: 3", std::nullopt);
        auto status = load_tray_status(state, c.settings);
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), c.expected);
    }
}

TEST_F(TrayFetchTest, ARuntimeStartedAgainAfterItStoppedIsAsked) {
    serve_status(read_file(LUMOVANE_TESTDATA_DIR "/tray/status_without_runtime_status.json"));
    FixtureRuntime runtime("", dir_.path());
    AppState state;
    // The stop has to be recorded before the new token is set, because a stop takes the token
    // away.
    record_runtime_stop(state, "desktop runtime exited unexpectedly: exit status: 3");
    set_startup_token(state, std::string(kToken));
    set_local_runtime_port(state, runtime.port());
    auto status = load_tray_status(state, DesktopRuntimeConfig{});
    ASSERT_FALSE(status);
    // A decode error is enough here: it can only come from a document the runtime served, so the
    // earlier stop did not block the request.
    EXPECT_TRUE(status.error().starts_with("json: missing field `status`")) << status.error();
    EXPECT_EQ(runtime.tray_requests(), std::string(kToken) + "\n");
}

TEST_F(TrayFetchTest, NoRuntimeListeningIsAnIoFailure) {
    // A port bound here and never listened on refuses every connection, and
    // no other process can take it while the test runs.
    platform::UniqueFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(held);
    // Zero initialisation leaves the port at 0, which lets the kernel choose a free one;
    // getsockname then writes the chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(held.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    AppState state;
    set_startup_token(state, std::string(kToken));
    set_local_runtime_port(state, ntohs(address.sin_port));
    auto status = fetch_local_tray_status(state);
    ASSERT_FALSE(status);
    // Only the prefix is fixed, since the system's own error text follows it.
    EXPECT_TRUE(status.error().starts_with("local tray status request failed: io: ")) << status.error();
}

TEST_F(TrayFetchTest, TheProfileDecidesBeforeAnyRequest) {
    FixtureRuntime runtime("", dir_.path());
    AppState state;
    set_startup_token(state, std::string(kToken));
    set_local_runtime_port(state, runtime.port());

    DesktopRuntimeConfig remote;
    // Token and port are both set, so the profile is the only thing left that can stop the
    // request.
    remote.active_profile = RuntimeProfile::Remote;
    auto refused = load_tray_status(state, remote);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Tray is disabled in Remote Runtime.");
    EXPECT_EQ(runtime.tray_requests(), "");

    // Settings that cannot be read count as the local profile.
    auto fetched = load_tray_status(state, platform::make_error("malformed settings"));
    EXPECT_TRUE(fetched) << fetched.error();
    // One line in total: the log was empty after the refusal, so this request is the second
    // call's.
    EXPECT_EQ(runtime.tray_requests(), std::string(kToken) + "\n");
}

}  // namespace
}  // namespace lumovane
