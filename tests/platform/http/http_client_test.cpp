// The HTTP client against real servers on the loopback address.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http_client.h"
#include "tests/platform/http/http_fixture.h"
#include "tests/support/files.h"
#include "tests/updater/https_test_server.h"

namespace {

using Answer = HttpFixture::Answer;
using platform::http::ErrorKind;
using platform::http::RequestOptions;
using namespace std::chrono_literals;

RequestOptions quick(std::chrono::milliseconds total = 30000ms) {
    RequestOptions options;
    options.total_timeout = total;
    return options;
}

// "/hop<n>" redirects to hop n-1; hop 0 is "/ok".
Answer server(const std::string& target) {
    if (target.starts_with("/hop")) {
        int hops = std::stoi(target.substr(4));
        std::string next = hops > 1 ? "/hop" + std::to_string(hops - 1) : "/ok";
        return HttpFixture::respond(302, "Found", "", "Location: " + next + "\r\n");
    }
    if (target == "/ok") return HttpFixture::respond(200, "OK", "hello");
    if (target == "/gone") return HttpFixture::respond(410, "Gone", "gone for good");
    if (target == "/see-other") return HttpFixture::respond(303, "See Other", "", "Location: /ok\r\n");
    if (target == "/choices") return HttpFixture::respond(300, "Multiple Choices", "", "Location: /ok\r\n");
    if (target == "/nowhere") return HttpFixture::respond(302, "Found", "");
    if (target == "/ftp") return HttpFixture::respond(302, "Found", "", "Location: ftp://127.0.0.1/\r\n");
    if (target == "/declared-huge")
        return {Answer::Kind::raw, "HTTP/1.1 200 OK\r\nContent-Length: 101\r\nConnection: close\r\n\r\n"};
    if (target == "/endless") return {Answer::Kind::endless_body, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"};
    if (target == "/silent") return {Answer::Kind::stall, ""};
    if (target == "/slow-body") return {Answer::Kind::stall, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nab"};
    return HttpFixture::respond(404, "Not Found", "no such page");
}

std::string kind_text(ErrorKind kind) { return std::string(platform::http::error_kind_name(kind)); }

TEST(HttpClient, StatusRedirectsAndSizeCap) {
    HttpFixture fixture(server);
    const std::string origin = fixture.origin();
    uint16_t closed_port = 0;
    {
        HttpFixture gone(server);
        closed_port = gone.port();
    }
    struct {
        std::string url;
        std::optional<long> expected_status;
        ErrorKind kind;  // none: success
        long status;
        std::string body;
    } cases[] = {
        {origin + "/ok", 200, ErrorKind::none, 200, "hello"},
        {origin + "/gone", std::nullopt, ErrorKind::none, 410, "gone for good"},
        {origin + "/gone", 200, ErrorKind::status, 0, ""},
        {origin + "/see-other", 200, ErrorKind::none, 200, "hello"},
        {origin + "/hop10", 200, ErrorKind::none, 200, "hello"},
        {origin + "/hop11", 200, ErrorKind::redirect, 0, ""},
        // Only 301, 302, 303, 307 and 308 with a Location are followed.
        {origin + "/choices", std::nullopt, ErrorKind::none, 300, ""},
        {origin + "/nowhere", std::nullopt, ErrorKind::none, 302, ""},
        {origin + "/ftp", 200, ErrorKind::redirect, 0, ""},
        {origin + "/declared-huge", 200, ErrorKind::too_large, 0, ""},
        {origin + "/endless", 200, ErrorKind::too_large, 0, ""},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/ok", 200, ErrorKind::connect, 0, ""},
        {"ftp://127.0.0.1:" + std::to_string(fixture.port()) + "/", 200, ErrorKind::invalid_request, 0, ""},
    };
    for (const auto& c : cases) {
        RequestOptions options = quick();
        options.max_body_bytes = 100;
        options.expected_status = c.expected_status;
        auto got = platform::http::get(c.url, options);
        if (c.kind == ErrorKind::none) {
            ASSERT_TRUE(got.ok()) << c.url << ": " << got.error();
            EXPECT_EQ(got->status, c.status) << c.url;
            EXPECT_EQ(got->body, c.body) << c.url;
        } else {
            ASSERT_FALSE(got.ok()) << c.url;
            EXPECT_TRUE(got.failed_with(c.kind)) << c.url << ": " << got.error();
            EXPECT_TRUE(got.error().starts_with(kind_text(c.kind) + ": ")) << got.error();
        }
    }
    // The kind's name comes first, then what happened.
    RequestOptions strict = quick();
    strict.expected_status = 200;
    strict.max_body_bytes = 100;
    EXPECT_EQ(platform::http::get(origin + "/gone", strict).error(), "status: the server answered 410 Gone");
    EXPECT_EQ(platform::http::get(origin + "/endless", strict).error(),
              "too large: response body is larger than 100 bytes");
}

TEST(HttpClient, HeadersAreSentAndUnsafeOnesRefused) {
    HttpFixture fixture(server);
    RequestOptions options = quick();
    options.headers = {{"Accept", "application/json"}, {"X-Lumovane-Probe", "1"}};
    ASSERT_TRUE(platform::http::get(fixture.origin() + "/ok", options).ok());
    ASSERT_EQ(fixture.heads().size(), 1u);
    EXPECT_NE(fixture.heads()[0].find("\r\nAccept: application/json"), std::string::npos) << fixture.heads()[0];
    EXPECT_NE(fixture.heads()[0].find("\r\nX-Lumovane-Probe: 1"), std::string::npos) << fixture.heads()[0];

    for (auto header : std::vector<std::pair<std::string, std::string>>{
             {"X-Split", "a\r\nInjected: yes"}, {"X-Nul", std::string("a\0b", 3)}, {"Bad:Name", "x"}, {"", "x"}}) {
        RequestOptions unsafe = quick();
        unsafe.headers = {header};
        auto got = platform::http::get(fixture.origin() + "/ok", unsafe);
        EXPECT_TRUE(got.failed_with(ErrorKind::invalid_request)) << header.first;
    }
    EXPECT_EQ(fixture.heads().size(), 1u);  // nothing more was sent
}

TEST(HttpClient, CertificatesAreVerifiedAgainstTheBuiltInRootsAndAnExtraFile) {
    const test_support::TempDir dir;
    lumovane::testing::HttpsTestServer tls(
        [](const std::string&) {
            return lumovane::testing::HttpsTestServer::Answer{200, "hello"};
        },
        dir.path() / "ca.pem");
    auto refused = platform::http::get(tls.origin() + "/", quick());
    EXPECT_TRUE(refused.failed_with(ErrorKind::tls)) << (refused.ok() ? "" : refused.error());

    RequestOptions trusting = quick();
    trusting.extra_ca_file = (dir.path() / "ca.pem").string();
    auto trusted = platform::http::get(tls.origin() + "/", trusting);
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->body, "hello");

    // A CA file that cannot be read fails the request as an invalid one: one
    // that is missing, and a directory, which opens but reads nothing.
    for (const std::filesystem::path& unreadable : {dir.path() / "missing.pem", dir.path()}) {
        SCOPED_TRACE(unreadable);
        trusting.extra_ca_file = unreadable.string();
        const platform::http::Exchange exchange = platform::http::perform_get(tls.origin() + "/", trusting);
        ASSERT_TRUE(exchange.failure.has_value());
        EXPECT_EQ(exchange.failure->kind, ErrorKind::invalid_request);
        EXPECT_EQ(exchange.failure->detail, "cannot read CA file " + unreadable.string());
        EXPECT_FALSE(exchange.head_received);
    }

    std::string_view bundle = platform::http::builtin_ca_bundle();
    EXPECT_GT(bundle.size(), 100'000u);
    EXPECT_TRUE(bundle.starts_with("-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(bundle, test_support::read_file(LUMOVANE_CA_BUNDLE_PATH));
}

TEST(HttpClient, ReasonPhrases) {
    EXPECT_EQ(platform::http::reason_phrase(204), "No Content");
    EXPECT_EQ(platform::http::reason_phrase(302), "Found");
    EXPECT_EQ(platform::http::reason_phrase(299), "");
}

TEST(HttpClient, EveryRequestHasABound) {
    HttpFixture fixture(server);
    auto timed = [](const std::string& url, RequestOptions options) {
        auto begun = std::chrono::steady_clock::now();
        auto got = platform::http::get(url, options);
        return std::make_pair(std::move(got), std::chrono::steady_clock::now() - begun);
    };
    auto [silent, silent_took] = timed(fixture.origin() + "/silent", quick(300ms));
    EXPECT_TRUE(silent.failed_with(ErrorKind::timeout));
    // Unbounded, a silent server holds the request for good.
    EXPECT_GE(silent_took, 290ms);
    EXPECT_LT(silent_took, 15s);

    // A body that stops flowing ends after the inactivity limit, even
    // without a total limit. libcurl averages the speed over five seconds,
    // so the two bytes before the stall delay the end by a second or two
    // more, and its checks run once a second.
    RequestOptions idle;
    idle.connect_timeout = 1000ms;
    idle.inactivity_timeout = 1000ms;
    auto [stalled, stalled_took] = timed(fixture.origin() + "/slow-body", idle);
    EXPECT_TRUE(stalled.failed_with(ErrorKind::timeout)) << (stalled.ok() ? "" : stalled.error());
    EXPECT_GE(stalled_took, 1s);
    EXPECT_LT(stalled_took, 20s);

    RequestOptions unbounded;
    unbounded.connect_timeout = 1000ms;
    EXPECT_TRUE(platform::http::get(fixture.origin() + "/ok", unbounded).failed_with(ErrorKind::invalid_request));
}

TEST(HttpClient, ChunksStreamAndCancel) {
    HttpFixture fixture(server);
    RequestOptions streamed = quick();
    std::string seen;
    streamed.on_chunk = [&](std::string_view chunk) {
        seen.append(chunk);
        return true;
    };
    auto got = platform::http::get(fixture.origin() + "/ok", streamed);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(seen, "hello");
    EXPECT_EQ(got->body, "");

    RequestOptions cancelling = quick();
    int chunks = 0;
    cancelling.on_chunk = [&](std::string_view) { return ++chunks < 2; };
    auto cancelled = platform::http::get(fixture.origin() + "/endless", cancelling);
    EXPECT_TRUE(cancelled.failed_with(ErrorKind::cancelled));
    EXPECT_EQ(chunks, 2);
}

// An exception from a callback must not unwind through libcurl's C frames,
// which ends the process; a failed allocation is a failed transfer.
TEST(HttpClient, ACallbackThatThrowsFailsTheTransfer) {
    HttpFixture fixture(server);
    struct {
        const char* what;
        void (*set)(RequestOptions&);
        const char* detail;
    } cases[] = {
        {"chunk, out of memory",
         [](RequestOptions& o) { o.on_chunk = [](std::string_view) -> bool { throw std::bad_alloc(); }; },
         "out of memory while receiving the response"},
        {"declared length",
         [](RequestOptions& o) { o.on_body_length = [](std::optional<std::uint64_t>) { throw std::runtime_error("x"); }; },
         "a callback failed while receiving the response"},
        {"keep going, out of memory",
         [](RequestOptions& o) { o.keep_going = []() -> bool { throw std::bad_alloc(); }; },
         "out of memory while receiving the response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RequestOptions options = quick();
        c.set(options);
        auto got = platform::http::get(fixture.origin() + "/endless", options);
        ASSERT_TRUE(got.failed_with(ErrorKind::transfer)) << (got.ok() ? "succeeded" : got.error());
        EXPECT_EQ(got.error(), std::string("transfer failed: ") + c.detail);
    }
}

TEST(HttpClient, DeclaredLengthKeepGoingAndHttpsOnly) {
    HttpFixture fixture(server);
    RequestOptions measured = quick();
    std::vector<std::optional<std::uint64_t>> lengths;
    measured.on_body_length = [&](std::optional<std::uint64_t> length) { lengths.push_back(length); };
    ASSERT_TRUE(platform::http::get(fixture.origin() + "/ok", measured).ok());
    ASSERT_TRUE(platform::http::get(fixture.origin() + "/endless", [&] {
                    RequestOptions capped = measured;
                    capped.max_body_bytes = 1000;
                    return capped;
                }()).failed_with(ErrorKind::too_large));
    EXPECT_EQ(lengths, (std::vector<std::optional<std::uint64_t>>{5, std::nullopt}));

    // A silent server: only the poll can end the transfer early.
    RequestOptions stopped = quick(45000ms);
    auto started = std::chrono::steady_clock::now();
    stopped.keep_going = [&] { return std::chrono::steady_clock::now() - started < 300ms; };
    EXPECT_TRUE(platform::http::get(fixture.origin() + "/silent", stopped).failed_with(ErrorKind::cancelled));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the poll did not end the transfer";

    RequestOptions https_only = quick();
    https_only.schemes = RequestOptions::Schemes::https_only;
    EXPECT_TRUE(platform::http::get(fixture.origin() + "/ok", https_only).failed_with(ErrorKind::invalid_request));
}

TEST(HttpClient, LoopbackBypassesAConfiguredProxy) {
    HttpFixture fixture(server);
    uint16_t dead_proxy = 0;
    {
        HttpFixture gone(server);
        dead_proxy = gone.port();
    }
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_proxy);
    ::setenv("http_proxy", proxy.c_str(), 1);
    ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
    ::setenv("NO_PROXY", "example.invalid", 1);
    EXPECT_TRUE(platform::http::get(fixture.origin() + "/ok", quick()).ok());
    EXPECT_TRUE(platform::http::get("http://localhost:" + std::to_string(fixture.port()) + "/ok", quick()).ok());
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("NO_PROXY");
}

std::set<int> open_descriptors() {
    std::set<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    int listing = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != listing) fds.insert(fd);
    }
    ::closedir(dir);
    return fds;
}

// Network sockets opened since `before` that a child process would inherit.
std::vector<int> inheritable_network_sockets(const std::set<int>& before) {
    std::vector<int> found;
    for (int fd : open_descriptors()) {
        if (before.count(fd)) continue;
        int domain = 0;
        socklen_t length = sizeof domain;
        if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) continue;
        if (domain != AF_INET && domain != AF_INET6) continue;
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(fd);
    }
    return found;
}

TEST(HttpClient, SocketsAreCloseOnExec) {
    const std::set<int> before = open_descriptors();
    HttpFixture fixture(server);
    auto pending = std::async(std::launch::async,
                              [&] { return platform::http::get(fixture.origin() + "/silent", quick(5000ms)); });
    // While the exchange is open, a child the shell starts would not inherit it.
    ASSERT_TRUE(fixture.wait_for_requests(1, 30s));
    EXPECT_EQ(inheritable_network_sockets(before), std::vector<int>{});
    EXPECT_TRUE(pending.get().failed_with(ErrorKind::timeout));
}

}  // namespace
