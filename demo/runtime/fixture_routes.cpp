#include "demo/runtime/fixture_routes.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "demo/runtime/process_io.h"

namespace lumovane::demo {
namespace {

const char* kFixtureDownload = "id,value\n1,served by the fixture runtime\n";

}  // namespace

bool serve_test_request(int fd, const Request& request, const Mode& mode) {
    const std::string& path = request.path;
    const std::string& query = request.query;
    if (std::string log = env_or("LUMOVANE_FIXTURE_REQUEST_LOG");
        !log.empty() && path.rfind("/__desktop/", 0) != 0 && path != "/gate")
        std::ofstream(log, std::ios::app) << request.target << "\n";
    if (path == "/__desktop/tray-status") {
        auto sent = request.headers.find("x-lumovane-desktop-token");
        if (std::string log = env_or("LUMOVANE_FIXTURE_TRAY_LOG"); !log.empty())
            std::ofstream(log, std::ios::app) << (sent == request.headers.end() ? "-" : sent->second) << "\n";
        if (mode.tray_hang) {
            // Until the shell gives up on the request.
            pollfd peer{fd, POLLIN, 0};
            while (::poll(&peer, 1, -1) < 0 && errno == EINTR) {
            }
            return true;
        }
        if (mode.tray_stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mode.tray_stall_ms));
        if (mode.tray_code) {
            respond(fd, *mode.tray_code, "Fixture", "application/json", "");
            return true;
        }
    } else if (path == "/gate") {
        const std::string wanted = query.rfind("n=", 0) == 0 ? query.substr(2) : "";
        const std::string file = env_or("LUMOVANE_FIXTURE_GATE_FILE");
        const bool open =
            !file.empty() && !wanted.empty() && std::atoll(read_file(file).c_str()) >= std::atoll(wanted.c_str());
        respond(fd, open ? 200 : 404, open ? "OK" : "Not Found", "text/plain", open ? "open" : "closed");
        return true;
    } else if (path == "/hold") {
        // Answers after the milliseconds its query names: a fetch in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(query.c_str())));
        respond(fd, 200, "OK", "text/plain", "held");
        return true;
    } else if (path == "/redirect") {
        // Sends the page on to the address its query holds, as it is.
        respond(fd, 302, "Found", "text/plain", "", "Location: " + query + "\r\n");
        return true;
    } else if (path == "/auth/start" && query.find("desktop=1") != std::string::npos &&
               !env_or("LUMOVANE_FIXTURE_AUTH_REDIRECT").empty()) {
        // The runtime's answer to a marked sign-in start: on to the authorize address.
        respond(fd, 302, "Found", "text/plain", "", "Location: " + env_or("LUMOVANE_FIXTURE_AUTH_REDIRECT") + "\r\n");
        return true;
    } else if (path == "/" && !env_or("LUMOVANE_FIXTURE_ROOT_REDIRECT").empty()) {
        respond(fd, 302, "Found", "text/plain", "", "Location: " + env_or("LUMOVANE_FIXTURE_ROOT_REDIRECT") + "\r\n");
        return true;
    } else if (path == "/accept-language") {
        auto sent = request.headers.find("accept-language");
        respond(fd, 200, "OK", "text/plain; charset=utf-8", sent == request.headers.end() ? "" : sent->second);
        return true;
    } else if (path == "/auth/callback") {
        std::string file = env_or("LUMOVANE_FIXTURE_CALLBACK_FILE");
        if (!file.empty()) std::ofstream(file, std::ios::app) << query << "\n";
    } else if (path == "/download/report.csv") {
        respond(fd, 200, "OK", "text/csv", kFixtureDownload,
                "Content-Disposition: attachment; filename=\"report.csv\"\r\n");
        return true;
    } else if (path == "/download/cut.csv") {
        // The first line of what it announces, then a reset: the download fails.
        const std::string cut =
            "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 100000\r\n"
            "Content-Disposition: attachment; filename=\"report.csv\"\r\n"
            "Connection: close\r\n\r\nid,value\n";
        ::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL);
        // Reset, not closed: the engine takes a closed connection for the
        // body's end, whatever length was announced. The line goes first.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        return true;
    } else if (path == "/download/held.csv") {
        // Enough of the body that the engine has begun to write the file.
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 1000000\r\n"
            "Content-Disposition: attachment; filename=\"held.csv\"\r\n"
            "Connection: close\r\n\r\nid,value\n" +
            std::string(65536, '0');
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // Nothing of the runtime's but the connection: no lock, no pipe.
            if (fd > 0) ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
            ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
            ::setsid();
            // Bounded, so that a test that never ends its shell leaves none.
            pollfd peer{fd, POLLIN, 0};
            ::poll(&peer, 1, 600000);
            ::_exit(0);
        }
        append_report("holder=" + std::to_string(holder) + "\n");
        return true;
    }
    return false;
}

}  // namespace lumovane::demo
