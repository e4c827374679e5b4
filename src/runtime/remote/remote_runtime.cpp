#include "src/runtime/remote/remote_runtime.h"
#include "context/shell_constants.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

#ifndef LUMOVANE_CA_BUNDLE_PATH
#error "LUMOVANE_CA_BUNDLE_PATH must name the PEM file of public root certificates to build in"
#endif

// The root certificates are assembled into read-only data at build time.
asm(".pushsection .rodata.lumovane_ca_bundle,\"a\",@progbits\n"
    ".hidden lumovane_ca_bundle_begin\n"
    ".hidden lumovane_ca_bundle_end\n"
    ".globl lumovane_ca_bundle_begin\n"
    ".globl lumovane_ca_bundle_end\n"
    "lumovane_ca_bundle_begin:\n"
    ".incbin \"" LUMOVANE_CA_BUNDLE_PATH "\"\n"
    "lumovane_ca_bundle_end:\n"
    ".byte 0\n"
    ".popsection\n");
extern "C" const char lumovane_ca_bundle_begin[];
extern "C" const char lumovane_ca_bundle_end[];

namespace lumovane {
namespace {

namespace json = platform::json;
using platform::make_error;

void write_error_line(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// ---- the answer body ----

// A JSON object of booleans, as a map from name to flag.
struct CapabilityMapCodec {
    using value_type = std::map<std::string, bool>;
    bool decode(json::Reader& r, value_type& out) const {
        if (r.peek_after_whitespace() != '{') return r.invalid_type(expecting());
        json::Reader::Shape shape;
        if (!r.begin_record(shape, expecting())) return false;
        out.clear();
        bool ok = true;
        std::string key;
        for (;;) {
            bool done = false;
            if (!r.next_key(key, done)) { ok = false; break; }
            if (done) break;
            bool flag = false;
            if (!r.member_value_start() || !r.read_bool(flag)) { ok = false; break; }
            out[key] = flag;
        }
        return r.end_record(shape, ok);
    }
    std::string expecting() const { return "a map"; }
};

const json::Record<RemoteReadyPayload>& remote_ready_payload_record() {
    static const auto record = json::Record<RemoteReadyPayload>("RemoteReadyPayload")
                                   .field("ok", &RemoteReadyPayload::ok)
                                   .field("runtime_mode", &RemoteReadyPayload::runtime_mode)
                                   .field("capabilities", &RemoteReadyPayload::capabilities, CapabilityMapCodec{});
    return record;
}

// ---- the HTTP exchange ----

void initialise_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks learn about the response whose body is read: curl
// hands every head to the header callback (informational answers, followed
// redirects and a proxy's tunnel answer included), so the head that counts
// is recognised at its end.
struct Transfer {
    CURL* handle = nullptr;
    long status = 0;           // of the head being received
    bool has_location = false;
    bool final_head = false;   // the head of the answer itself has arrived
    bool wrong_status = false; // aborted: the answer's status is not 200
    bool too_large = false;    // aborted: the body would pass the limit
    std::string body;
};

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool header_name_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::string_view trim_header_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

long parse_status_line(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    long status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.status = parse_status_line(line);
        transfer.has_location = false;
        transfer.final_head = false;
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (transfer.status >= 100 && transfer.status < 200) return length;
        if (is_followed_redirect(transfer.status) && transfer.has_location) return length;
        // A proxy's answer to the tunnel request is not the server's.
        long server_status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &server_status);
        if (server_status != transfer.status) return length;
        transfer.final_head = true;
        if (transfer.status != 200) {
            transfer.wrong_status = true;
            return 0;
        }
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > static_cast<curl_off_t>(kRemoteReadyBodyLimit)) {
            transfer.too_large = true;
            return 0;
        }
        return length;
    }
    if (header_name_is(line, "location") && !trim_header_value(line.substr(9)).empty()) transfer.has_location = true;
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length > kRemoteReadyBodyLimit - transfer.body.size()) {
        transfer.too_large = true;
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

// Sockets are created close-on-exec, so no child the shell starts inherits one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Loopback addresses never go through a proxy named in the environment; the
// environment's own exceptions still apply.
std::string no_proxy_list() {
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list = value;
            break;
        }
    }
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    list += "localhost,127.0.0.0/8,::1";
    return list;
}

std::string curl_failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        std::string_view text(error_buffer);
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        return std::string(text);
    }
    return curl_easy_strerror(code);
}

std::string status_text(long status) {
    std::string_view reason = http_reason_phrase(status);
    return std::to_string(status) + " " + std::string(reason.empty() ? "<unknown status code>" : reason);
}

// The body of a 200 answer, or the probe's error for everything before it.
platform::Result<std::string> fetch_ready_body(const std::string& url) {
    initialise_curl_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return make_error("remote server is unavailable: failed to create an HTTP client");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.handle = curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string no_proxy = no_proxy_list();
    std::string_view bundle = remote_probe_ca_bundle();
    curl_blob ca_blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kRemoteReadyTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kRemoteReadyMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

    CURLcode code = curl_easy_perform(curl);
    if (transfer.final_head && transfer.wrong_status) {
        if (transfer.status >= 400)
            return make_error("remote server is unavailable: http status: " + std::to_string(transfer.status));
        return make_error("remote server returned HTTP " + status_text(transfer.status));
    }
    if (transfer.too_large)
        return make_error("response body is larger than " + std::to_string(kRemoteReadyBodyLimit) + " bytes");
    if (code != CURLE_OK) {
        std::string text = curl_failure_text(code, error_buffer);
        // Before the answer's head the request itself failed; after it, only
        // reading the body did.
        if (!transfer.final_head) return make_error("remote server is unavailable: " + text);
        return make_error(std::move(text));
    }
    if (!transfer.final_head) return make_error("remote server is unavailable: no response from the server");
    return std::move(transfer.body);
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
        auto found = payload.capabilities.find(std::string(name));
        if (found == payload.capabilities.end() || !found->second)
            return make_error("remote server is missing " + std::string(name) + " capability");
    }
    return {};
}

std::string_view http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

std::string_view remote_probe_ca_bundle() {
    return std::string_view(lumovane_ca_bundle_begin,
                            static_cast<std::size_t>(lumovane_ca_bundle_end - lumovane_ca_bundle_begin));
}

platform::Status probe_remote_ready_url(std::string_view base_url) {
    std::string body = TRY(fetch_ready_body(std::string(base_url) + std::string(kRemoteReadyPath)));
    RemoteReadyPayload payload = TRY(read_remote_ready_payload(body));
    return check_remote_ready_payload(payload);
}

platform::Status probe_remote_ready(const RemoteServer& server) { return probe_remote_ready_url(server.base_url); }

std::string remote_runtime_capability_json(std::string_view origin) {
    json::Writer w(json::Style::Compact);
    w.begin_object();
    w.key("description");
    w.string("Allow configured Remote Runtime origins to use minimal desktop bridge commands");
    w.key("identifier");
    w.string(kRemoteRuntimeCapabilityId);
    w.key("local");
    w.boolean(false);
    w.key("permissions");
    w.begin_array();
    for (std::string_view permission : {"core:app:default", "core:window:default", "core:window:allow-start-dragging",
                                        "desktop-notification", "desktop-update", "desktop-runtime-profile",
                                        "desktop-shell"})
        w.string(permission);
    w.end_array();
    w.key("remote");
    w.begin_object();
    w.key("urls");
    w.begin_array();
    w.string(origin);
    w.string(std::string(origin) + "/*");
    w.end_array();
    w.end_object();
    w.key("windows");
    w.begin_array();
    w.string("main");
    w.end_array();
    w.end_object();
    return w.take();
}

platform::Status add_remote_runtime_capability(
    const RemoteServer& server, const std::function<platform::Status(std::string_view json)>& add_capability) {
    std::string origin = TRY(validate_stored_remote_server(server));
    return add_capability(remote_runtime_capability_json(origin));
}

platform::Status open_remote_runtime(const RemoteServer& server, MainWindowStart start,
                                     const RemoteOpenServices& services) {
    platform::url::Url root = TRY(parse_stored_remote_server(server));
    TRY_STATUS(add_remote_runtime_capability(server, services.add_capability));
    platform::Status ready = services.probe(server);
    if (ready) return services.build_main_window(root, start);

    write_error_line("remote runtime readiness check failed; opening recovery page: " + ready.error());
    services.store_recovery_context(server, ready.error());
    platform::url::Url recovery = TRY(platform::url::parse(kRecoveryPageUrl));
    // The user has to see why the server is not shown, even after a hidden start.
    return services.build_main_window(recovery, MainWindowStart::shown);
}

}  // namespace lumovane
