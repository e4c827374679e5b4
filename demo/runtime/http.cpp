/*
 * Turns the bytes of one connection into a request split for routing, and writes back one answer
 * that announces the connection's end. Nothing is kept between calls: the caller owns the
 * descriptor and closes it after read_request and respond have used it.
 */
#include "demo/runtime/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string_view>

#include "platform/core/ascii.h"
#include "platform/url/url.h"

namespace lumovane::demo {

std::optional<Request> read_request(int fd) {
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string buffer;
    char chunk[2048];
    // Searches the whole buffer each time, since the blank line may arrive split across two reads.
    // Bytes after it are dropped, so a request body is never looked at.
    while (buffer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed before its head was complete, a negative value an error or the 2
        // s limit running out.
        if (n <= 0) return std::nullopt;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > 65536) return std::nullopt;
    }
    Request request;
    std::stringstream lines(buffer.substr(0, buffer.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::stringstream first(line);
    first >> request.method >> request.target;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = platform::ascii::to_lower(std::string_view(line).substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // A header sent twice keeps its last value.
        request.headers[name] = value;
    }
    // "/proxy?proxy=a" gives path "/proxy" and query "proxy=a"; without a '?' the npos length
    // makes the path the whole target.
    const std::size_t mark = request.target.find('?');
    request.path = request.target.substr(0, mark);
    if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
    return request;
}

// The lookup is exact and read_request stores names in lower case, so `name` must be lower-case
// too.
std::string header_or(const Request& request, const std::string& name) {
    auto found = request.headers.find(name);
    return found == request.headers.end() ? "" : found->second;
}

std::string query_value(const std::string& query, const std::string& name) {
    // The first of several members with the same name wins.
    for (const auto& [key, value] : platform::url::parse_form_urlencoded(query))
        if (key == name) return value;
    return "";
}

void respond(int fd, int status, const std::string& reason, const std::string& type, const std::string& body,
             const std::string& extra_headers) {
    // Content-Length counts bytes, not characters, as UTF-8 pages need.
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
                           "Connection: close\r\n\r\n" + body;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
}

int listen_on(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        // close may overwrite errno, which the caller reads to tell a taken port from other
        // failures.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace lumovane::demo
