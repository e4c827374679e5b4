#pragma once
// A stand-in remote Lumovane server for end-to-end tests: on a loopback port
// of its own (on 127.0.0.1, or another loopback address, "::1" among them)
// it reports ready at /__desktop/remote-ready, answers "/" (whatever its
// query) with a page running the test's script, or with a redirect when
// told, and records the target of every request. It stands in for any
// outside server too: what it records is what reached it.
// It serves from a thread of the test and stops (joined) with the object.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/unique_fd.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {

class RemoteServer {
public:
    explicit RemoteServer(std::string page_script, std::string address = "127.0.0.1", uint16_t port = 0)
        : script_(std::move(page_script)), address_(std::move(address)) {
        listener_ = listen_on_loopback(port, &port_, address_.c_str());
        if (listener_) thread_ = std::thread([this] { serve(); });
    }
    ~RemoteServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    bool listening() const { return static_cast<bool>(listener_); }
    std::string origin() const {
        const bool v6 = address_.find(':') != std::string::npos;
        return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
    }
    // From now on "/" answers with a redirect to `target`.
    void redirect_root_to(std::string target) {
        std::lock_guard lock(mutex_);
        root_redirect_ = std::move(target);
    }
    // The targets asked for so far, a line each.
    std::string requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (client) answer(client.get());
        }
    }

    // One request a connection, answered and closed; a request that does not
    // arrive within a few seconds is dropped.
    void answer(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0) return;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        if (first_space == std::string::npos || second_space == std::string::npos) return;
        const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
        const std::string path = target.substr(0, target.find('?'));
        std::string redirect;
        {
            std::lock_guard lock(mutex_);
            requests_ += target + "\n";
            redirect = root_redirect_;
        }
        std::string type = "text/html; charset=utf-8", body, status = "204 No Content", extra;
        if (target == "/__desktop/remote-ready") {
            status = "200 OK";
            type = "application/json";
            body = R"({"ok":true,"runtime_mode":"remote","capabilities":)"
                   R"({"connections":true,"benchmark":true,"pcap_analysis":true,"monitor":true}})";
        } else if (path == "/" && !redirect.empty()) {
            status = "302 Found";
            extra = "Location: " + redirect + "\r\n";
        } else if (path == "/") {
            status = "200 OK";
            body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Remote stand-in</title></head>"
                   "<body><p>Remote stand-in.</p><script>" + script_ + "</script></body></html>";
        }
        const std::string response = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
                                     "Connection: close\r\n\r\n" + body;
        for (std::size_t done = 0; done < response.size();) {
            const ssize_t n = ::write(fd, response.data() + done, response.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

    std::string script_;
    std::string address_;
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string requests_;
    std::string root_redirect_;
    std::thread thread_;
};

}  // namespace lumovane::testing
