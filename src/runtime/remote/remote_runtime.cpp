/*
 * Decides what the main window shows at a remote start by asking the configured server whether it
 * is ready. A probe fetches the answer body, decodes it as JSON and checks its fields; the first
 * step that fails ends it with that step's error text. Opening validates the stored server, grants
 * its origin a capability and only then probes, and a failed probe leads to the recovery page
 * instead of an error. The only state kept here is the field table of the answer, built once.
 */
#include "src/runtime/remote/remote_runtime.h"

#include <string>
#include <utility>

#include "context/shell_constants.h"
#include "platform/core/stderr_line.h"
#include "platform/http/http_client.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace lumovane {
namespace {

namespace json = platform::json;
using platform::make_error;

// ---- the answer body ----

// A JSON object of booleans, as a map from name to flag.
struct CapabilityMapCodec {
    using value_type = std::map<std::string, bool>;
    bool decode(json::Reader& r, value_type& out) const {
        if (r.peek_after_whitespace() != '{') return r.invalid_type(expecting());
        json::Reader::Shape shape;
        if (!r.begin_record(shape, expecting())) return false;
        out.clear();
        // Failures inside the loop clear this flag and break instead of returning, so end_record
        // is reached on every path once begin_record has succeeded.
        bool ok = true;
        std::string key;
        for (;;) {
            bool done = false;
            if (!r.next_key(key, done)) { ok = false; break; }
            if (done) break;
            bool flag = false;
            if (!r.member_value_start() || !r.read_bool(flag)) { ok = false; break; }
            // Should next_key hand over the same name twice, the later flag replaces the earlier
            // one.
            out[key] = flag;
        }
        return r.end_record(shape, ok);
    }
    std::string expecting() const { return "a map"; }
};

const json::Record<RemoteReadyPayload>& remote_ready_payload_record() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const auto record = json::Record<RemoteReadyPayload>("RemoteReadyPayload")
                                   .field("ok", &RemoteReadyPayload::ok)
                                   .field("runtime_mode", &RemoteReadyPayload::runtime_mode)
                                   .field("capabilities", &RemoteReadyPayload::capabilities, CapabilityMapCodec{});
    return record;
}

// ---- the HTTP exchange ----

std::string status_text(long status) {
    // A code for which there is no phrase still yields a full text: if 299 has none, the result is
    // "299 <unknown status code>".
    std::string_view reason = platform::http::reason_phrase(status);
    return std::to_string(status) + " " + std::string(reason.empty() ? "<unknown status code>" : reason);
}

// The body of a 200 answer, or the probe's error for everything before it.
platform::Result<std::string> fetch_ready_body(const std::string& url) {
    platform::http::RequestOptions options;
    options.total_timeout = kRemoteReadyTimeout;
    options.max_body_bytes = kRemoteReadyBodyLimit;
    options.max_redirects = kRemoteReadyMaxRedirects;
    options.expected_status = 200;
    platform::http::Exchange exchange = platform::http::perform_get(url, options);
    if (exchange.failure) {
        auto& failure = *exchange.failure;
        // Before the answer's head the request itself failed; after it, only
        // reading the body did. The size cap speaks for itself.
        if (failure.kind == platform::http::ErrorKind::too_large || exchange.head_received)
            return make_error(std::move(failure.detail));
        return make_error("remote server is unavailable: " + failure.detail);
    }
    const long status = exchange.response.status;
    // Any other status reaching this point is an error, success codes included: 503 ends in "http
    // status: 503", while 204 ends in "HTTP 204" and its phrase.
    if (status != 200) {
        if (status >= 400) return make_error("remote server is unavailable: http status: " + std::to_string(status));
        return make_error("remote server returned HTTP " + status_text(status));
    }
    // The body is a member of a local, which a return does not move by itself; without std::move
    // it would be copied.
    return std::move(exchange.response.body);
}

}  // namespace

platform::Result<RemoteReadyPayload> read_remote_ready_payload(std::string_view body) {
    return json::decode(body, remote_ready_payload_record());
}

platform::Status check_remote_ready_payload(const RemoteReadyPayload& payload) {
    if (!payload.ok) return make_error("remote server did not report ready");
    if (payload.runtime_mode != "remote")
        return make_error("remote server reported unsupported runtime mode " + json::quoted(payload.runtime_mode));
    for (std::string_view name : kRequiredRemoteCapabilities) {
        // The map's default comparison takes no string_view, hence the temporary string. A
        // capability that is absent and one reported as false give the same error.
        auto found = payload.capabilities.find(std::string(name));
        if (found == payload.capabilities.end() || !found->second)
            return make_error("remote server is missing " + std::string(name) + " capability");
    }
    return {};
}

platform::Status probe_remote_ready_url(std::string_view base_url) {
    std::string body = TRY(fetch_ready_body(std::string(base_url) + std::string(kRemoteReadyPath)));
    RemoteReadyPayload payload = TRY(read_remote_ready_payload(body));
    return check_remote_ready_payload(payload);
}

platform::Status probe_remote_ready(const RemoteServer& server) { return probe_remote_ready_url(server.base_url); }

platform::Status add_remote_runtime_capability(const RemoteServer& server, const CapabilityAdder& add_capability) {
    // The capability is built from the origin that validation returns, so a server that fails
    // validation never reaches the callback.
    std::string origin = TRY(validate_stored_remote_server(server));
    return add_capability(remote_runtime_capability(origin));
}

platform::Status open_remote_runtime(const RemoteServer& server, MainWindowStart start,
                                     const RemoteOpenServices& services) {
    // Parsed before anything is granted, so an invalid stored server ends here with no capability
    // added and no probe made.
    platform::url::Url root = TRY(parse_stored_remote_server(server));
    TRY_STATUS(add_remote_runtime_capability(server, services.add_capability));
    // With the default probe this holds the calling thread for up to 5 seconds, during which this
    // function has built no window.
    platform::Status ready = services.probe(server);
    if (ready) return services.build_main_window(root, start);

    platform::write_stderr_line("remote runtime readiness check failed; opening recovery page: " + ready.error());
    // Stored before the window is built, so the message is already in place when the recovery page
    // loads.
    services.store_recovery_context(server, ready.error());
    platform::url::Url recovery = TRY(platform::url::parse(kRecoveryPageUrl));
    // The user has to see why the server is not shown, even after a hidden start.
    return services.build_main_window(recovery, MainWindowStart::shown);
}

}  // namespace lumovane
