/*
 * Each builder fills a fresh response with a status, one Content-Type header and the body; the 404
 * goes through the plain text builder and so carries the same header.
 */
#include "src/shell_pages/page_response.h"

namespace lumovane {

platform::HttpResponse html_response(std::string body) {
    platform::HttpResponse response;
    response.status = 200;
    response.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    // The body is taken by value, so a page passed as a temporary is moved twice and not copied.
    response.body = std::move(body);
    return response;
}

platform::HttpResponse text_response(int status, std::string_view text) {
    platform::HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::string(text);
    return response;
}

platform::HttpResponse not_found_response() { return text_response(404, "Not found"); }

}  // namespace lumovane
