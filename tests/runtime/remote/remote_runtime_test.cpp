/*
 * Follows a remote server from its readiness reply to the opened main window, without any network.
 * The first tests pass reply bodies to the reader and then to the checker and compare the error
 * text. The later ones run the opening sequence with callbacks that append to one list, so the
 * order of the steps and their arguments can be compared as a whole. The capability comes first,
 * then the probe, and its result decides between the server's window and the recovery page. A
 * mismatched server or a refused capability ends the sequence early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/runtime/remote/remote_runtime.h"
#include "tests/signin/stderr_capture.h"

namespace {

using lumovane::MainWindowStart;
using lumovane::RemoteServer;
using platform::url::Url;

const std::string kReady =
    R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": true, "benchmark": true, "pcap_analysis": true, "monitor": true}})";

// Success becomes an empty string, which lets the tables use "" for ready.
std::string outcome(const platform::Status& status) { return status ? std::string() : status.error(); }

// The checks run only on a body that could be read. An error from either stage comes back the same
// way, so one table can cover both.
std::string read_and_check(std::string_view body) {
    auto payload = lumovane::read_remote_ready_payload(body);
    if (!payload) return payload.error();
    return outcome(lumovane::check_remote_ready_payload(*payload));
}

// The order is the ready flag, the mode, then connections, benchmark, pcap_analysis and monitor.
// The row with ok false, mode "local" and no capabilities breaks all of these rules and reports
// only the first. A capability that is false counts as missing, the mode is case-sensitive, and
// unknown fields or capabilities are ignored. An array with the three values in field order is
// accepted like the object.
TEST(RemoteReadyPayload, ChecksInTheirOrder) {
    struct Case {
        std::string body;
        std::string expected;  // empty: ready
    } cases[] = {
        {kReady, ""},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": true, "benchmark": true, "pcap_analysis": true, "monitor": true, "other": false}, "version": "x"})", ""},
        {R"([true, "remote", {"monitor": true, "pcap_analysis": true, "benchmark": true, "connections": true}])", ""},
        {R"({"ok": false, "runtime_mode": "local", "capabilities": {}})", "remote server did not report ready"},
        {R"({"ok": true, "runtime_mode": "local", "capabilities": {}})", R"(remote server reported unsupported runtime mode "local")"},
        {R"({"ok": true, "runtime_mode": "Remote", "capabilities": {}})", R"(remote server reported unsupported runtime mode "Remote")"},
        {R"({"ok": true, "runtime_mode": "a\"b\\c\n", "capabilities": {}})", R"(remote server reported unsupported runtime mode "a\"b\\c\n")"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {}})", "remote server is missing connections capability"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": true, "benchmark": false}})", "remote server is missing benchmark capability"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": true, "benchmark": true, "monitor": true}})", "remote server is missing pcap_analysis capability"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": true, "benchmark": true, "pcap_analysis": true, "monitor": false}})", "remote server is missing monitor capability"},
        {"<html><body>Lumovane</body></html>", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_and_check(c.body), c.expected) << c.body;
}

// These bodies fail in the reader, before any readiness check. The kind of the wrong value and the
// expected type are part of the message, and a field given twice is refused even when both values
// agree.
TEST(RemoteReadyPayload, ReaderErrorsCarryTheirPosition) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"ok": true, "runtime_mode": "remote"})", "missing field `capabilities`"},
        {R"({"ok": true, "ok": true, "runtime_mode": "remote", "capabilities": {}})", "duplicate field `ok`"},
        {R"({"ok": "yes", "runtime_mode": "remote", "capabilities": {}})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"ok": true, "runtime_mode": 1, "capabilities": {}})", "invalid type: integer `1`, expected a string"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": {"connections": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"ok": true, "runtime_mode": "remote", "capabilities": ["connections"]})", "invalid type: sequence, expected a map"},
        {R"([true, "remote"])", "invalid length 2, expected struct RemoteReadyPayload with 3 elements"},
        {"5", "invalid type: integer `5`, expected struct RemoteReadyPayload"},
        {"", "EOF while parsing a value"},
        {kReady + " x", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto payload = lumovane::read_remote_ready_payload(c.body);
        // There is an error to read only when reading failed, so this stops at the first body that
        // is wrongly accepted.
        ASSERT_FALSE(payload.ok()) << c.body;
        // The message and the line are fixed; only the column number is left open.
        EXPECT_TRUE(payload.error().starts_with(c.message + " at line 1 column ")) << payload.error();
    }
}

// The shell as opening the remote runtime sees it.
struct FakeShell {
    // What the callbacks return. Left at their defaults they mean success, so a test sets only the
    // step that should fail.
    platform::Status capability_result;
    platform::Status probe_result;
    platform::Status build_result;
    // One entry per callback, in the order they came, with the arguments written into the text.
    std::vector<std::string> calls;

    // The callbacks keep a pointer to this object, so it has to stay in place for as long as the
    // returned services are used.
    lumovane::RemoteOpenServices services() {
        lumovane::RemoteOpenServices s;
        s.add_capability = [this](const lumovane::Capability& capability) {
            std::string call = "capability " + capability.identifier;
            for (const std::string& pattern : capability.urls) call += " " + pattern;
            // Recorded before the result is returned, so a refused call shows up in the list too.
            calls.push_back(std::move(call));
            return capability_result;
        };
        s.probe = [this](const RemoteServer& server) {
            calls.push_back("probe " + server.base_url);
            return probe_result;
        };
        // This step returns nothing, so it cannot stop the recovery page from being opened.
        s.store_recovery_context = [this](const RemoteServer& server, std::string_view message) {
            calls.push_back("recovery " + server.name + " " + server.base_url + " " + std::string(message));
        };
        s.build_main_window = [this](const Url& url, MainWindowStart start) {
            calls.push_back("window " + url.href() + (start == MainWindowStart::hidden ? " hidden" : " shown"));
            return build_result;
        };
        return s;
    }
};

TEST(OpenRemoteRuntime, ServerWhenReadyRecoveryPageOtherwise) {
    const RemoteServer server{"Lab", "https://lab.example.com:8443", "https://lab.example.com:8443"};
    // The capability covers the bare origin and everything below it, port included, and nothing
    // else.
    const std::string capability = "capability remote-runtime https://lab.example.com:8443 https://lab.example.com:8443/*";

    FakeShell ready;
    // Covers both cases with a ready server: neither may print anything, not even when the window
    // fails.
    StderrCapture quiet;
    EXPECT_TRUE(lumovane::open_remote_runtime(server, MainWindowStart::hidden, ready.services()).ok());
    EXPECT_EQ(quiet.take(), "");
    // The probe gets the stored text, while the window gets the parsed URL, whose href ends in a
    // slash. The requested hidden start is passed on.
    EXPECT_EQ(ready.calls, (std::vector<std::string>{capability, "probe https://lab.example.com:8443",
                                                     "window https://lab.example.com:8443/ hidden"}));

    // A ready server whose window cannot be built: that error, and nothing else is tried.
    FakeShell unbuilt;
    // Only a failed probe leads to the recovery page. With the server ready, the list below ends
    // at the one window attempt.
    unbuilt.build_result = platform::make_error("failed to create the main window");
    auto built = lumovane::open_remote_runtime(server, MainWindowStart::shown, unbuilt.services());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "failed to create the main window");
    EXPECT_EQ(unbuilt.calls, (std::vector<std::string>{capability, "probe https://lab.example.com:8443",
                                                       "window https://lab.example.com:8443/ shown"}));
    EXPECT_EQ(quiet.take(), "");

    FakeShell down;
    // Probe and window both fail here, which shows where each error goes: the probe's to stderr
    // and the recovery context, the window's to the caller.
    down.probe_result = platform::make_error("remote server is unavailable: Couldn't connect to server");
    down.build_result = platform::make_error("window already being destroyed");
    StderrCapture capture;
    // A hidden start is requested, but the recovery window is expected as "shown": a failure must
    // not stay out of sight.
    auto opened = lumovane::open_remote_runtime(server, MainWindowStart::hidden, down.services());
    EXPECT_EQ(capture.take(),
              "remote runtime readiness check failed; opening recovery page: "
              "remote server is unavailable: Couldn't connect to server\n");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "window already being destroyed");
    // The recovery context is stored before the window is built, so the message is already there
    // when the page opens.
    EXPECT_EQ(down.calls,
              (std::vector<std::string>{
                  capability, "probe https://lab.example.com:8443",
                  "recovery Lab https://lab.example.com:8443 remote server is unavailable: Couldn't connect to server",
                  "window lumovane-recovery://localhost/remote-runtime shown"}));
}

// The stored server is checked before the first callback, and the capability has to be granted
// before the probe runs. Neither failure goes to the recovery page, unlike a failed probe.
TEST(OpenRemoteRuntime, NothingHappensForAnInvalidServerOrARefusedCapability) {
    FakeShell shell;
    const RemoteServer mismatched{"Lab", "https://lab.example.com", "https://other.example.com"};
    auto opened = lumovane::open_remote_runtime(mismatched, MainWindowStart::shown, shell.services());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "stored remote server trusted origin does not match base URL");
    EXPECT_TRUE(shell.calls.empty());

    // Adding the capability on its own makes the same check, so a caller that skips the opening
    // sequence cannot grant rights to a mismatched origin.
    auto capability = lumovane::add_remote_runtime_capability(mismatched, shell.services().add_capability);
    EXPECT_EQ(capability.error(), "stored remote server trusted origin does not match base URL");
    EXPECT_TRUE(shell.calls.empty());

    FakeShell refusing;
    refusing.capability_result = platform::make_error("capability refused");
    const RemoteServer server{"Lab", "http://10.0.0.5:4000", "http://10.0.0.5:4000"};
    opened = lumovane::open_remote_runtime(server, MainWindowStart::shown, refusing.services());
    EXPECT_EQ(opened.error(), "capability refused");
    // Exactly one call means that no probe, recovery context or window followed the refusal. It
    // also has to hold before the list is indexed.
    ASSERT_EQ(refusing.calls.size(), 1u);
    EXPECT_EQ(refusing.calls[0], "capability remote-runtime http://10.0.0.5:4000 http://10.0.0.5:4000/*");
}

}  // namespace
