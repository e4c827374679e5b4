// The readiness probe against a real HTTP server on the loopback address.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "src/runtime/remote/remote_runtime.h"
#include "tests/platform/http/http_fixture.h"
#include "tests/support/files.h"
#include "tests/updater/https_test_server.h"

namespace {

using Answer = HttpFixture::Answer;
using namespace std::chrono_literals;

// The only body in this file that the probe accepts. The JSON bodies further down each fail at
// least one of its conditions.
const std::string kReady =
    R"({"ok":true,"runtime_mode":"remote","capabilities":{"connections":true,"benchmark":true,"pcap_analysis":true,"monitor":true}})";

// Turns success into an empty string, so a table can hold ready and failing outcomes in one column
// and compare them as text.
std::string outcome(const platform::Status& status) { return status ? std::string() : status.error(); }

// "/hop<n>/__desktop/remote-ready" redirects to hop n-1; hop 0 is the endpoint.
Answer remote_server(const std::string& target) {
    // stoi stops at the slash after the digits, so "/hop10/__desktop/remote-ready" reads as 10 and
    // redirects to hop 9. Hop 1 redirects to the endpoint itself, which makes a base of "/hopN"
    // cost exactly N redirects.
    if (target.starts_with("/hop")) {
        int hops = std::stoi(target.substr(4));
        std::string next = hops > 1 ? "/hop" + std::to_string(hops - 1) + "/__desktop/remote-ready"
                                    : "/__desktop/remote-ready";
        return HttpFixture::respond(302, "Found", "", "Location: " + next + "\r\n");
    }
    // Targets are compared whole, so the double slash that comes from a base URL ending in "/"
    // needs its own entry here or it would end in the 404 below.
    if (target == "/__desktop/remote-ready" || target == "/base/__desktop/remote-ready" ||
        target == "//__desktop/remote-ready")
        return HttpFixture::respond(200, "OK", kReady, "Content-Type: application/json\r\n");
    // The capabilities are empty here and in the local answer as well, yet the expected errors
    // name the ready flag and the mode. That pins both checks ahead of the capability check.
    if (target == "/not-ready/__desktop/remote-ready")
        return HttpFixture::respond(200, "OK", R"({"ok":false,"runtime_mode":"remote","capabilities":{}})");
    if (target == "/local/__desktop/remote-ready")
        return HttpFixture::respond(200, "OK", R"({"ok":true,"runtime_mode":"local","capabilities":{}})");
    // Both pcap_analysis and monitor are absent, and the probe is expected to name only the first
    // of them.
    if (target == "/partial/__desktop/remote-ready")
        return HttpFixture::respond(
            200, "OK", R"({"ok":true,"runtime_mode":"remote","capabilities":{"connections":true,"benchmark":true}})");
    if (target == "/html/__desktop/remote-ready") return HttpFixture::respond(200, "OK", "<!doctype html><p>hi</p>");
    if (target == "/empty/__desktop/remote-ready") return HttpFixture::respond(204, "No Content", "");
    if (target == "/busy/__desktop/remote-ready") return HttpFixture::respond(503, "Service Unavailable", "busy");
    // A 300 carries a Location that would lead to a ready answer. The expected outcome is still
    // the status itself, so the probe must not follow it.
    if (target == "/choices/__desktop/remote-ready")
        return HttpFixture::respond(300, "Multiple Choices", "", "Location: /__desktop/remote-ready\r\n");
    if (target == "/nowhere/__desktop/remote-ready") return HttpFixture::respond(302, "Found", "");
    if (target == "/odd/__desktop/remote-ready") return HttpFixture::respond(299, "Whatever", "");
    if (target == "/ftp/__desktop/remote-ready")
        return HttpFixture::respond(302, "Found", "", "Location: ftp://127.0.0.1/\r\n");
    // One byte over the limit of 10485760, and only in the header: no body is given, so the
    // refusal has to come from the declared length.
    if (target == "/declared-huge/__desktop/remote-ready")
        return {Answer::Kind::raw, "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\nConnection: close\r\n\r\n"};
    // No Content-Length here, so the probe can find out that the body is too large only by
    // counting what arrives.
    if (target == "/streamed-huge/__desktop/remote-ready")
        return {Answer::Kind::endless_body, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
    if (target == "/silent/__desktop/remote-ready") return {Answer::Kind::stall, ""};
    // The head is complete and promises 100 bytes, but only the six of {"ok": follow. The time
    // limit therefore strikes while the body is read, not while the probe waits for an answer.
    if (target == "/slow-body/__desktop/remote-ready")
        return {Answer::Kind::stall, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":"};
    return HttpFixture::respond(404, "Not Found", "no such page");
}

// Ten redirects are followed and the eleventh is refused, hence the pair hop10 and hop11. Problems
// with the request carry the "unavailable" prefix, while a body that is too large or is no JSON
// gives its own message without it.
TEST(RemoteProbe, AnswersOfTheServer) {
    HttpFixture server(remote_server);
    const std::string origin = server.origin();
    struct Case {
        std::string base_url;
        std::string expected;  // empty: ready
    } cases[] = {
        {origin, ""},
        {origin + "/base", ""},
        {origin + "/", ""},
        {origin + "/hop10", ""},
        {origin + "/hop11", "remote server is unavailable: Maximum (10) redirects followed"},
        {origin + "/not-ready", "remote server did not report ready"},
        {origin + "/local", R"(remote server reported unsupported runtime mode "local")"},
        {origin + "/partial", "remote server is missing pcap_analysis capability"},
        {origin + "/html", "expected value at line 1 column 1"},
        {origin + "/missing", "remote server is unavailable: http status: 404"},
        {origin + "/busy", "remote server is unavailable: http status: 503"},
        {origin + "/empty", "remote server returned HTTP 204 No Content"},
        {origin + "/choices", "remote server returned HTTP 300 Multiple Choices"},
        {origin + "/nowhere", "remote server returned HTTP 302 Found"},
        {origin + "/odd", "remote server returned HTTP 299 <unknown status code>"},
        {origin + "/declared-huge", "response body is larger than 10485760 bytes"},
        {origin + "/streamed-huge", "response body is larger than 10485760 bytes"},
    };
    // The probes run one after another in table order, which the target checks below depend on.
    for (const auto& c : cases) EXPECT_EQ(outcome(lumovane::probe_remote_ready_url(c.base_url)), c.expected) << c.base_url;

    // The endpoint path is appended as text, a trailing slash of the base included.
    auto targets = server.targets();
    // The first three rows cause one request each, so indexes 0 to 2 match them. A redirecting row
    // placed before them would shift the indexes.
    EXPECT_EQ(targets[0], "/__desktop/remote-ready");
    EXPECT_EQ(targets[1], "/base/__desktop/remote-ready");
    EXPECT_EQ(targets[2], "//__desktop/remote-ready");

    // The same probe started from a stored server, whose base URL and trusted origin agree.
    lumovane::RemoteServer stored{"Lab", origin, origin};
    EXPECT_TRUE(lumovane::probe_remote_ready(stored).ok());
}

// The text after the prefix depends on the library and the system, so only the prefix is fixed.
TEST(RemoteProbe, RequestFailures) {
    uint16_t closed_port = 0;
    {
        // The server lives only for this block. Its port number outlives it, which gives the first
        // row an address where the fixture no longer listens.
        HttpFixture gone(remote_server);
        closed_port = gone.port();
    }
    // The rows with ftp and https use the port of this running server, so they fail over the
    // protocol and not because nobody listens there. It speaks plain HTTP, so a TLS handshake with
    // it cannot succeed.
    HttpFixture server(remote_server);
    struct Case {
        std::string base_url;
        std::string prefix;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port), "remote server is unavailable: "},
        {server.origin() + "/ftp", "remote server is unavailable: "},
        {"ftp://127.0.0.1:" + std::to_string(server.port()), "remote server is unavailable: "},
        {"https://127.0.0.1:" + std::to_string(server.port()), "remote server is unavailable: "},
        {"not a url", "remote server is unavailable: "},
    };
    for (const auto& c : cases) {
        std::string text = outcome(lumovane::probe_remote_ready_url(c.base_url));
        // The second condition demands a reason after the prefix; the bare prefix would tell the
        // user nothing.
        EXPECT_TRUE(text.starts_with(c.prefix) && text.size() > c.prefix.size()) << c.base_url << ": " << text;
    }
}

TEST(RemoteProbe, CertificatesAreAlwaysVerified) {
    const test_support::TempDir dir;
    // The probe is given only the URL, never the path of the PEM file, so it has no reason to
    // accept this server's certificate.
    lumovane::testing::HttpsTestServer server(
        [](const std::string&) {
            // A ready answer on purpose: if verification were skipped, the probe would succeed and
            // the text below would be empty.
            return lumovane::testing::HttpsTestServer::Answer{200, kReady};
        },
        dir.path() / "ca.pem");
    std::string text = outcome(lumovane::probe_remote_ready_url(server.origin()));
    EXPECT_TRUE(text.starts_with("remote server is unavailable: SSL certificate problem")) << text;
    // One connection and no request show that the probe stopped during the handshake, before it
    // sent any HTTP, and did not try again.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.requests(), 0);
}

TEST(RemoteProbe, StalledServersMeetTheTimeLimit) {
    HttpFixture server(remote_server);
    // Each probe gets its own thread, so the two waits overlap and the test lasts about one time
    // limit instead of two. The URL is captured by copy because the parameter is gone once this
    // lambda returns.
    auto timed = [&](std::string base_url) {
        return std::async(std::launch::async, [base_url] {
            auto begun = std::chrono::steady_clock::now();
            std::string text = outcome(lumovane::probe_remote_ready_url(base_url));
            return std::make_pair(text, std::chrono::steady_clock::now() - begun);
        });
    };
    auto silent = timed(server.origin() + "/silent");
    auto slow_body = timed(server.origin() + "/slow-body");

    // Both requests have reached the server before any result is judged, so a timeout means a
    // stalled answer. If this assertion returns early, the futures still wait for their probes in
    // their destructors, and the server, declared earlier, outlives them.
    ASSERT_TRUE(server.wait_for_requests(2, 30s));

    auto [silent_text, silent_took] = silent.get();
    EXPECT_TRUE(silent_text.starts_with("remote server is unavailable: Operation timed out")) << silent_text;
    // The limit is 5 s; without one, the stalled server would hold the probe for good.
    EXPECT_GE(silent_took, 4900ms);
    EXPECT_LT(silent_took, 20s);

    // The head had arrived: only reading the body failed, so no prefix.
    auto [body_text, body_took] = slow_body.get();
    EXPECT_TRUE(body_text.starts_with("Operation timed out")) << body_text;
    // The lower bound lies 100 ms under the limit to allow for small timer differences. The upper
    // one leaves a loaded machine plenty of room.
    EXPECT_GE(body_took, 4900ms);
    EXPECT_LT(body_took, 20s);
}

}  // namespace
