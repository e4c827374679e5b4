/*
 * Performs blocking HTTP GET requests through libcurl, with limits on time, size, schemes and
 * redirects. perform_get checks the options, prepares headers and trusted roots, then runs a fresh
 * curl handle whose callbacks record what they see in one Transfer on its stack. A callback that
 * wants to stop sets a flag there before it returns an aborting value, and perform_get reads those
 * flags before curl's own result code, which cannot tell the reasons apart. get builds on that and
 * turns a failure or an unexpected status into an error result.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/core/ascii.h"
#include "platform/core/file_io.h"
#include "platform/core/utf8.h"

namespace platform::http {
namespace {

// call_once makes concurrent first requests wait until the global set-up is finished. It has to
// run before the first easy handle is created.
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
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// What the callbacks learn about the response whose body is read: curl
// hands every head to the header callback (informational answers, followed
// redirects and a proxy's tunnel answer included), so the head that counts
// is recognised at its end.
struct Transfer {
    CURL* handle = nullptr;
    const RequestOptions* options = nullptr;
    long status = 0;              // of the head being received
    // Cleared at each status line, so the Location of a followed redirect does not count for the
    // answer after it.
    bool has_location = false;
    bool final_head = false;      // the head of the answer itself has arrived
    bool skipped_body = false;    // stopped: not the expected status
    bool too_large = false;       // stopped: the body would pass the limit
    bool cancelled = false;       // stopped: the chunk callback said so
    // Stopped: a callback threw; no exception may unwind through libcurl.
    // A fixed text, since recording it must not allocate.
    const char* callback_failure = nullptr;
    // Body bytes accepted so far, counted also when on_chunk consumes them. It never exceeds
    // max_body_bytes, which read_body relies on.
    std::size_t received = 0;
    // Stays empty when on_chunk is set.
    std::string body;
};

// The statuses after which another head is expected if a Location came with them. Others such as
// 300 or 304 count as the answer itself.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The size test comes first so that reading the character after the name stays in range.
// "Location: /a" matches "location", while "Location-Id: 7" fails at the colon test.
bool header_name_is(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           ascii::equals_ignoring_case(line.substr(0, name.size()), name);
}

// Reads the three characters after the first space: in "HTTP/1.1 404 Not Found" the space is at
// index 8, and indexes 9 to 11 build 4, 40, 404. A line that is too short or has a non-digit there
// gives 0.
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

// Runs a callback's body for libcurl: an exception it throws (a failed
// allocation while the body grows, say) becomes a failed transfer, since
// unwinding through C frames would end the process.
template <typename R, typename F>
R guard_callback(Transfer& transfer, R failed, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        transfer.callback_failure = "out of memory while receiving the response";
    } catch (...) {
        transfer.callback_failure = "a callback failed while receiving the response";
    }
    // The caller picks the value libcurl takes as an order to stop: 0 bytes handled for the header
    // and body callbacks, non-zero for the progress callback.
    return failed;
}

// Returning the full length lets the transfer go on, and returning 0 aborts it. Each abort here
// first sets the flag that explains it.
size_t read_header(Transfer& transfer, char* data, size_t size, size_t count) {
    const size_t length = size * count;
    std::string_view line(data, length);
    // A status line opens a new head, so whatever was learnt from the previous one is dropped.
    if (line.starts_with("HTTP/")) {
        transfer.status = parse_status_line(line);
        transfer.has_location = false;
        transfer.final_head = false;
        return length;
    }
    // The blank line ends a head; only now are its status and Location both known.
    if (line == "\r\n" || line == "\n") {
        // An informational answer such as 103 is followed by another head, so the decision waits
        // for that one.
        if (transfer.status >= 100 && transfer.status < 200) return length;
        // libcurl will request the new location itself, and the head of that answer is judged in
        // its turn.
        if (is_followed_redirect(transfer.status) && transfer.has_location) return length;
        // A proxy's answer to the tunnel request is not the server's.
        long server_status = 0;
        // libcurl keeps the status of a CONNECT answer apart from this one. When a proxy grants
        // the tunnel with 200 before the server has answered, the value here is still 0 and the
        // head is passed over.
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &server_status);
        if (server_status != transfer.status) return length;
        transfer.final_head = true;
        const auto& expected = transfer.options->expected_status;
        // libcurl would follow any other 3xx with a Location too; stopping at
        // the head keeps the redirect rule.
        const bool unfollowed_redirect = transfer.status >= 300 && transfer.status < 400 && transfer.has_location;
        // Without an expected status, every status but an unfollowed redirect goes on to the body,
        // error pages included.
        if (unfollowed_redirect || (expected && transfer.status != *expected)) {
            transfer.skipped_body = true;
            return 0;
        }
        // The value stays -1 when the server declares no length; the limit is then enforced by
        // read_body alone.
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (declared > static_cast<curl_off_t>(transfer.options->max_body_bytes)) {
            transfer.too_large = true;
            return 0;
        }
        // Runs after the status and size checks, so the receiver hears of a length only for a body
        // that will be read; nullopt means the length is unknown.
        if (transfer.options->on_body_length)
            transfer.options->on_body_length(declared >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(declared))
                                                           : std::nullopt);
        return length;
    }
    // Index 9 is just past "location:". A Location with nothing but white space is treated as
    // absent.
    if (header_name_is(line, "location") && !utf8::trim_white_space(line.substr(9)).empty())
        transfer.has_location = true;
    return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guard_callback(transfer, size_t{0}, [&] { return read_header(transfer, data, size, count); });
}

size_t read_body(Transfer& transfer, char* data, size_t size, size_t count) {
    const size_t length = size * count;
    // Subtracting from the limit avoids the overflow that adding to received could cause. With a
    // limit of 100 and 90 received, a block of 10 passes and one of 11 stops the transfer before
    // any of it is stored or handed on.
    if (length > transfer.options->max_body_bytes - transfer.received) {
        transfer.too_large = true;
        return 0;
    }
    transfer.received += length;
    // With a chunk callback the data is handed on and not kept; the view is valid only during the
    // call. Returning false from it ends the transfer as cancelled.
    if (transfer.options->on_chunk) {
        if (!transfer.options->on_chunk(std::string_view(data, length))) {
            transfer.cancelled = true;
            return 0;
        }
        return length;
    }
    transfer.body.append(data, length);
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guard_callback(transfer, size_t{0}, [&] { return read_body(transfer, data, size, count); });
}

// Polls keep_going during the transfer, so a request can be cancelled while no data arrives. It is
// installed only when keep_going is set, hence no test for an empty function here.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    return guard_callback(transfer, 1, [&] {
        if (transfer.options->keep_going()) return 0;
        transfer.cancelled = true;
        return 1;
    });
}

// Parsing the built-in roots takes longer than a whole request on the
// loopback, so each set of roots is parsed once per process and shared by
// every request's TLS context (the store is reference counted).
X509_STORE* cached_root_store(const std::string& roots) {
    // The lock is held through the parsing, so a second request with the same roots waits for the
    // first one's store instead of building another. Stores in the map are never freed, which
    // keeps the returned pointer valid without a reference of its own.
    static std::mutex mutex;
    static std::map<std::string, X509_STORE*> stores;
    std::lock_guard lock(mutex);
    if (auto found = stores.find(roots); found != stores.end()) return found->second;
    X509_STORE* store = X509_STORE_new();
    // The BIO reads straight from the string without copying it, so roots must outlive it.
    BIO* bio = BIO_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
    STACK_OF(X509_INFO)* infos = bio != nullptr ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
    int added = 0;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
        X509_INFO* info = sk_X509_INFO_value(infos, i);
        // PEM entries without a certificate, such as a lone CRL, are skipped, and so is a
        // certificate the store refuses. One added certificate is enough for success.
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) ++added;
    }
    if (infos != nullptr) sk_X509_INFO_pop_free(infos, X509_INFO_free);
    BIO_free(bio);
    // A failure is not cached, so the next request with the same text parses it again.
    if (added == 0) {
        X509_STORE_free(store);
        return nullptr;
    }
    stores.emplace(roots, store);
    return store;
}

CURLcode install_root_store(CURL*, void* ssl_ctx, void* store) {
    // The set1 form takes a reference of its own, so freeing the TLS context after the request
    // leaves the cached store alive. The get-style set_cert_store would take over the cache's
    // reference instead.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// Sockets are created close-on-exec, so no child the shell starts inherits one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    // The flag is part of the socket call because setting it afterwards would leave a moment in
    // which another thread could fork and exec with the descriptor open.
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
    // libcurl takes "*" as "no proxy at all" only when it stands alone, so nothing may be appended
    // to it.
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    list += "localhost,127.0.0.0/8,::1";
    return list;
}

// Prefers the detailed message libcurl wrote for this transfer; the buffer is empty when it wrote
// none, and the general text for the code is used then.
std::string curl_failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        std::string_view text(error_buffer);
        while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        return std::string(text);
    }
    return curl_easy_strerror(code);
}

// Sorts curl's codes into the kinds callers can act on. Codes not listed, such as a connection
// lost while receiving, count as transfer failures.
ErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return ErrorKind::timeout;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return ErrorKind::connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
            return ErrorKind::tls;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return code == CURLE_TOO_MANY_REDIRECTS ? ErrorKind::redirect : ErrorKind::invalid_request;
        default:
            return ErrorKind::transfer;
    }
}

// A line break inside a name or value would start a new header line. The explicit length 3 is
// needed because the set contains a NUL, at which a plain literal would end.
bool safe_header_text(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Exchange failed(ErrorKind kind, std::string detail) {
    Exchange exchange;
    exchange.failure = Exchange::Failure{kind, std::move(detail)};
    return exchange;
}

}  // namespace

// The names serve as the prefix of the messages get builds. The return after the switch covers
// values outside the enumeration.
std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::none: return "error";
        case ErrorKind::invalid_request: return "invalid request";
        case ErrorKind::connect: return "connection failed";
        case ErrorKind::tls: return "TLS";
        case ErrorKind::timeout: return "timeout";
        case ErrorKind::too_large: return "too large";
        case ErrorKind::redirect: return "redirect";
        case ErrorKind::status: return "status";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::transfer: return "transfer failed";
    }
    return "error";
}

// Reports failures inside the Exchange. Once the final head has arrived, head_received and the
// status are filled in even if the transfer fails later, so a caller can see a 200 next to a
// too_large failure.
Exchange perform_get(const std::string& url, const RequestOptions& options) {
    // A connect timeout alone is not enough, since a server that accepts and then falls silent
    // would block the caller for good. Either a total limit or both the connect and inactivity
    // limits must be positive.
    const bool bounded = options.total_timeout.count() > 0 ||
                         (options.connect_timeout.count() > 0 && options.inactivity_timeout.count() > 0);
    if (!bounded) return failed(ErrorKind::invalid_request, "a request needs a time limit");
    CurlList headers;
    for (const auto& [name, value] : options.headers) {
        if (name.empty() || !safe_header_text(name) || !safe_header_text(value) ||
            name.find(':') != std::string::npos)
            return failed(ErrorKind::invalid_request, "header \"" + name + "\" cannot be sent");
        // curl_slist_append copies the text and returns the list's head, which is the old pointer
        // from the second header on. The old pointer is therefore released before the reset, or
        // the reset would free the list it is about to hold. If the append fails, headers still
        // owns the earlier entries.
        curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
        if (grown == nullptr) return failed(ErrorKind::transfer, "out of memory for the request headers");
        (void)headers.release();
        headers.reset(grown);
    }
    std::string roots(builtin_ca_bundle());
    // The extra file adds to the built-in roots and does not replace them. The newline keeps its
    // first PEM line apart from the bundle's last one.
    if (options.extra_ca_file) {
        const auto bytes = file_io::read_whole(*options.extra_ca_file);
        if (!bytes.ok()) return failed(ErrorKind::invalid_request, "cannot read CA file " + *options.extra_ca_file);
        roots += '\n';
        roots += *bytes;
    }
    // The full text is the cache key, so a CA file whose content has changed gets a new store.
    X509_STORE* root_store = cached_root_store(roots);
    if (root_store == nullptr) return failed(ErrorKind::invalid_request, "no root certificate could be read");

    initialise_curl_once();
    CurlHandle handle(curl_easy_init());
    if (!handle) return failed(ErrorKind::transfer, "failed to create an HTTP client");
    CURL* curl = handle.get();

    // libcurl holds pointers to this object, the error buffer and the roots text, so all of them
    // have to live until curl_easy_perform returns.
    Transfer transfer;
    transfer.handle = curl;
    transfer.options = &options;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string no_proxy = no_proxy_list();
    // CURL_BLOB_NOCOPY makes libcurl read roots in place, so the string must not change from here
    // on.
    curl_blob ca_blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which would disturb the other threads of
    // the process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (options.total_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // libcurl gives up when the speed stays below the limit for the given time, and a zero in
    // either value turns the check off. The speed is therefore at least 1 byte per second, and the
    // time is rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and 200 ms gives 1.
    if (options.inactivity_timeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint32_t>(options.min_bytes_per_second, 1)));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>((options.inactivity_timeout.count() + 999) / 1000));
    }
    // The same list governs the first URL and redirects, so an https_only request cannot be
    // redirected to plain http.
    const char* schemes = options.schemes == RequestOptions::Schemes::https_only ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    // Checks the certificate chain, and the value 2 on the next line also requires the certificate
    // to match the host name.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Null drops the default CA locations libcurl was built with, leaving the trusted roots to the
    // store that install_root_store puts in.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_root_store);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, root_store);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    // An HTTPS proxy has its own trust settings; it is checked against the same roots, passed as
    // PEM text.
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &ca_blob);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    // The progress callback is off by default, so NOPROGRESS has to be cleared for it to run at
    // all.
    if (options.keep_going) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode code = curl_easy_perform(curl);
    Exchange exchange;
    exchange.head_received = transfer.final_head;
    if (transfer.final_head) exchange.response.status = transfer.status;
    // The flags come before the curl code because a stop by a callback also makes
    // curl_easy_perform return an error, and that error would hide the reason.
    if (transfer.callback_failure) {
        exchange.failure = Exchange::Failure{ErrorKind::transfer, transfer.callback_failure};
        return exchange;
    }
    // Stopping at the head on purpose is no failure: the caller gets the status and an empty body,
    // and get compares the status with the expected one.
    if (transfer.skipped_body) return exchange;
    if (transfer.too_large) {
        exchange.failure = Exchange::Failure{
            ErrorKind::too_large, "response body is larger than " + std::to_string(options.max_body_bytes) + " bytes"};
        return exchange;
    }
    if (transfer.cancelled) {
        exchange.failure = Exchange::Failure{ErrorKind::cancelled, "the transfer was cancelled"};
        return exchange;
    }
    if (code != CURLE_OK) {
        ErrorKind kind = kind_of(code);
        long redirects = 0;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
        // A refused scheme after a redirect is the redirect's fault, not the caller's.
        if (kind == ErrorKind::invalid_request && redirects > 0) kind = ErrorKind::redirect;
        exchange.failure = Exchange::Failure{kind, curl_failure_text(code, error_buffer)};
        return exchange;
    }
    // curl can finish without an error although no head was accepted as the answer; an empty
    // response must not pass for a success then.
    if (!transfer.final_head) {
        exchange.failure = Exchange::Failure{ErrorKind::transfer, "no response from the server"};
        return exchange;
    }
    exchange.response.body = std::move(transfer.body);
    return exchange;
}

// Prefixes a failure's detail with the name of its kind, as in "cancelled: the transfer was
// cancelled".
Result<Response> get(const std::string& url, const RequestOptions& options) {
    Exchange exchange = perform_get(url, options);
    if (exchange.failure) {
        const auto& failure = *exchange.failure;
        return make_error(failure.kind, std::string(error_kind_name(failure.kind)) + ": " + failure.detail);
    }
    // perform_get leaves an unexpected status unreported, so it becomes an error here, for example
    // "status: the server answered 404 Not Found". The phrase is left out for a code reason_phrase
    // does not know.
    if (options.expected_status && exchange.response.status != *options.expected_status) {
        std::string_view reason = reason_phrase(exchange.response.status);
        std::string text = "status: the server answered " + std::to_string(exchange.response.status);
        if (!reason.empty()) text += " " + std::string(reason);
        return make_error(ErrorKind::status, std::move(text));
    }
    // The response is a member of a local, which a return does not move by itself; without
    // std::move the whole body would be copied.
    return std::move(exchange.response);
}

// The views point at string literals and stay valid for good. An unlisted status such as 599 gives
// an empty view, which callers must allow for.
std::string_view reason_phrase(long status) {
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

}  // namespace platform::http
