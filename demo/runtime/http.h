#pragma once
// The demo runtime's side of HTTP/1.1 on 127.0.0.1: a listening socket, a
// request's head read with a bound, and an answer written whole, its
// connection then closed.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace lumovane::demo {

struct Request {
    std::string method;
    std::string target;
    std::string path;                            // the target before its '?'
    std::string query;                           // after it; empty without one
    std::map<std::string, std::string> headers;  // lower-case names
};

// The request head on `fd`; nothing when the peer sends none within 2 s
// (per read), closes early or sends more than 64 KiB of head.
std::optional<Request> read_request(int fd);

// The header's value; empty when the request has none.
std::string header_or(const Request& request, const std::string& name);

// The value of the query's member `name`; empty when there is none.
std::string query_value(const std::string& query, const std::string& name);

// `extra_headers`: further header lines, each ending in CR LF.
void respond(int fd, int status, const std::string& reason, const std::string& type, const std::string& body,
             const std::string& extra_headers = "");

// A socket listening on 127.0.0.1:`port`; -1 with errno set when it cannot.
int listen_on(uint16_t port);

}  // namespace lumovane::demo
