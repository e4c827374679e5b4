/*
 * Answers one connection with one response. The request is read first, test builds may then answer
 * it themselves, and otherwise the path picks one branch, with a 404 for the rest. The tray status
 * is the one answer here that asks for the start-up token. The fixed documents are only read and
 * the exchange is passed in as const, so connections can be served on several threads at once; the
 * caller closes the descriptor.
 */
#include "demo/runtime/routes.h"

#include "demo/runtime/http.h"
#include "demo/runtime/pages.h"
#include "demo/runtime/process_io.h"
#include "platform/json/json_writer.h"

#ifdef LUMOVANE_TEST_HOOKS
#include "demo/runtime/fixture_routes.h"
#endif

namespace lumovane::demo {
namespace {

// The adjacent literals join into one JSON document. Its summaries must agree with its items: one
// connected and one disconnected client, one running proxy. Changing an item's status means
// changing the count above it as well.
const char* kTrayStatus =
    R"({"runtime":{"mode":"local","status":"running","fd_warning":null},)"
    R"("connections":{"summary":{"connected":1,"reconnecting":0,"disconnected":1,"unknown":0,"disabled":0},)"
    R"("items":[{"broker_name":"Demo broker","client_id":"demo-client-1","enabled":true,)"
    R"("status":"connected","mqtt_version":"5","keep_alive":60,"clean_start":true,)"
    R"("session_expiry_interval":0,"online_seconds":42},)"
    R"({"broker_name":"Demo broker","client_id":"demo-client-2","enabled":true,)"
    R"("status":"disconnected","mqtt_version":"3.1.1","keep_alive":30,"clean_start":null,)"
    R"("session_expiry_interval":null,"online_seconds":null}],"overflow_count":0},)"
    R"("proxies":{"summary":{"running":1,"stopped":0,"error":0,"unknown":0},)"
    R"("items":[{"proxy_name":"Demo proxy","listen_address":"127.0.0.1:1884",)"
    R"("upstream_address":"127.0.0.1:1883","enabled":true,"running":true,"status":"running",)"
    R"("client_count":2}],"overflow_count":0}})";

// The clients and their states repeat those of the tray status document, so the downloaded file
// and the tray tell the same story.
const char* kDemoDownload =
    "broker,client,status\nDemo broker,demo-client-1,connected\n"
    "Demo broker,demo-client-2,disconnected\n";

constexpr const char* kHtml = "text/html; charset=utf-8";

}  // namespace

void serve(int fd, const Exchange& exchange) {
    auto request = read_request(fd);
    // No head could be read, so there is nothing to answer; the connection is closed without a
    // response.
    if (!request) return;
    const std::string& path = request->path;
    const std::string& query = request->query;
    // A copy, so that a test mode can change what the ready answer reports while the tray status
    // check still compares with exchange.token.
    std::string reported_token = exchange.token;
    bool credential_recovery = false;
    // Stays empty outside test builds, where the pages that take it then gain nothing.
    std::string script_tag;
#ifdef LUMOVANE_TEST_HOOKS
    // Must come before the branches below: a test's answer may replace the demo's own for the same
    // path, and a second response must not follow it.
    if (serve_test_request(fd, *request, exchange.mode)) return;
    if (exchange.mode.wrong_token) reported_token = std::string(32, '0');
    credential_recovery = exchange.mode.credential_recovery;
    // A test's script for the runtime's pages, to drive the shell's navigation.
    if (std::string page_script = env_or("LUMOVANE_FIXTURE_PAGE_SCRIPT"); !page_script.empty())
        script_tag = "<script>" + page_script + "</script>";
#endif
    const Language language = language_of(header_or(*request, "accept-language"));
    if (path == "/__desktop/ready") {
        // The process id is sent as a JSON string, not a number, because reported_pid holds text
        // and a test mode may set it to something other than this process's id.
        std::string body = "{\"desktop\":true,\"pid\":" + platform::json::quoted(exchange.reported_pid) +
                           ",\"token\":" + platform::json::quoted(reported_token) +
                           ",\"credential_recovery\":" + (credential_recovery ? "true" : "false") + "}";
        respond(fd, 200, "OK", "application/json", body);
    } else if (path == "/__desktop/tray-status") {
        auto sent = request->headers.find("x-lumovane-desktop-token");
        // The missing header is tested first, since `sent` may be dereferenced only when it was
        // found. The name is in lower case because read_request stores it so.
        if (sent == request->headers.end() || sent->second != exchange.token) {
            respond(fd, 401, "Unauthorized", "application/json", R"({"error":"invalid desktop token"})");
            return;
        }
        std::string document = kTrayStatus;
#ifdef LUMOVANE_TEST_HOOKS
        if (std::string file = env_or("LUMOVANE_FIXTURE_TRAY_STATUS"); !file.empty()) document = read_file(file);
#endif
        respond(fd, 200, "OK", "application/json", document);
    } else if (path == "/auth/callback") {
        // This page and the sign-in page below are fixed English text and do not use `language`.
        respond(fd, 200, "OK", kHtml,
                "<!doctype html><html><head><title>Sign-in callback</title></head>"
                "<body><p>Sign-in callback received.</p></body></html>");
    } else if (path == "/auth/start") {
        respond(fd, 200, "OK", kHtml,
                "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<title>Sign in (demo runtime)</title></head><body><p>Signing in.</p>" +
                    script_tag + "</body></html>");
    } else if (path == "/" && !query_value(query, "broker").empty()) {
        respond(fd, 200, "OK", kHtml,
                connection_page(language, query_value(query, "broker"), query_value(query, "client")));
    } else if (path == "/") {
        respond(fd, 200, "OK", kHtml, home_page(language, script_tag));
    } else if (path == "/proxy") {
        // One path serves two pages: "/proxy" lists the proxies, "/proxy?proxy=p1" shows p1 alone.
        // The name is not checked against the demo's proxy, so any name gets a page.
        const std::string proxy = query_value(query, "proxy");
        respond(fd, 200, "OK", kHtml, proxy.empty() ? proxies_page(language) : proxy_page(language, proxy));
    } else if (path == "/monitor/metrics") {
        respond(fd, 200, "OK", kHtml, monitor_page(language));
    } else if (path == "/download/demo-connections.csv") {
        // The attachment header makes a browser save the file under this name instead of showing
        // it; the line carries its own CR LF, as respond requires.
        respond(fd, 200, "OK", "text/csv", kDemoDownload,
                "Content-Disposition: attachment; filename=\"demo-connections.csv\"\r\n");
    } else {
        respond(fd, 404, "Not Found", "text/plain", "not found");
    }
}

}  // namespace lumovane::demo
