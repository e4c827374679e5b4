#pragma once
// Blocking HTTP(S) GET on libcurl with the shell's fixed rules: http and
// https only, TLS verified against the root certificates built into the
// program (the machine's store plays no part), redirects followed only for
// 301, 302, 303, 307 and 308 with a Location, a proxy from the environment
// never used for loopback addresses, every socket close-on-exec, no signals.
// Every request has a bound: an overall limit, or a connect limit together
// with an inactivity limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace platform::http {

// Kinds of failure, as platform::Error::kind of get()'s errors.
enum class ErrorKind {
    none = 0,
    invalid_request,  // a header that would break the request, an unreadable CA file
    connect,          // name resolution or connection
    tls,              // handshake or certificate verification
    timeout,
    too_large,        // the body would pass max_body_bytes
    redirect,         // too many redirects, or one to a refused scheme
    status,           // an answer with a status other than the expected one
    cancelled,        // the chunk callback asked to stop
    transfer,         // anything else on the way
};

// "timeout", "TLS", ...: the word an error text begins with.
std::string_view error_kind_name(ErrorKind kind);

struct RequestOptions {
    // Bounds: zero means none, but a request without a total limit must
    // have both a connect and an inactivity limit.
    std::chrono::milliseconds total_timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    // The transfer ends when no byte has arrived for this long (libcurl
    // measures it in whole seconds, so it is rounded up). libcurl judges the
    // speed over its last five seconds, so a stall that follows a burst is
    // seen up to five seconds late.
    std::chrono::milliseconds inactivity_timeout{0};
    // With an inactivity limit: the speed below which the transfer counts
    // as inactive, so that a host trickling a few bytes cannot keep it alive
    // for that long over and over. 1 means only a transfer that has stopped.
    std::uint32_t min_bytes_per_second = 1;
    std::size_t max_body_bytes = 10 * 1024 * 1024;
    long max_redirects = 10;
    // Sent as "name: value"; a CR, LF or NUL anywhere refuses the request.
    std::vector<std::pair<std::string, std::string>> headers;
    // A PEM file of further root certificates trusted beside the built-in ones.
    std::optional<std::string> extra_ca_file;
    // When set, the body goes to it chunk by chunk instead of into the
    // response; returning false cancels the transfer. An exception thrown by
    // this or any other callback fails the transfer (kind transfer) rather
    // than crossing libcurl.
    std::function<bool(std::string_view chunk)> on_chunk;
    // Called once the answer's head has arrived, before any chunk, with the
    // length it declares (absent when it declares none).
    std::function<void(std::optional<std::uint64_t> declared_length)> on_body_length;
    // Polled while the transfer runs, also while nothing arrives; returning
    // false cancels it.
    std::function<bool()> keep_going;
    // https_only refuses an http URL and a redirect to one.
    enum class Schemes { http_and_https, https_only } schemes = Schemes::http_and_https;
    // When set, an answer with another status is not read beyond its head
    // (nor is a 3xx answer with a Location that is not followed).
    std::optional<long> expected_status;
};

struct Response {
    long status = 0;
    std::string body;  // empty when streamed to on_chunk or not read
};

// What a request came to, in full: the final status when an answer's head
// arrived, and otherwise (or when reading the body failed) the failure.
struct Exchange {
    struct Failure {
        ErrorKind kind = ErrorKind::transfer;
        std::string detail;  // libcurl's text, or our own for the size cap
    };
    bool head_received = false;  // the final answer's head arrived
    Response response;
    std::optional<Failure> failure;
};

Exchange perform_get(const std::string& url, const RequestOptions& options);

// perform_get as a result: an error whose kind is the failure's (status for
// an unexpected status) and whose text begins with the kind's name, e.g.
// "timeout: Operation timed out after 5000 milliseconds with 0 bytes received".
Result<Response> get(const std::string& url, const RequestOptions& options);

// The standard reason phrase of an HTTP status, or "" for a number without one.
std::string_view reason_phrase(long status);

// The public root certificates built into the program (PEM).
std::string_view builtin_ca_bundle();

}  // namespace platform::http
