#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, one thread per
// connection, for probing a real socket. Each request's target is looked up
// by the test's handler, which answers with raw bytes, stalls, or streams an
// endless body. Every connection is closed after its one answer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/http/loopback_listener.h"

class HttpFixture {
public:
    struct Answer {
        enum class Kind { raw, stall, endless_body } kind = Kind::raw;
        // raw: the whole answer; stall and endless_body: what is sent first
        std::string bytes;
    };
    using Handler = std::function<Answer(const std::string& target)>;

    static Answer respond(int status, std::string_view reason, std::string_view body,
                          std::string_view extra_headers = "") {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
        text += extra_headers;
        text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        text += body;
        return {Answer::Kind::raw, text};
    }

    explicit HttpFixture(Handler handler) : handler_(std::move(handler)) {
        LoopbackListener listener = open_loopback_listener(16);
        listener_ = listener.fd;
        port_ = listener.port;
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~HttpFixture() {
        stopping_ = true;
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    uint16_t port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }
    // Each request's head, request line and headers, as received.
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex_);
        return heads_;
    }
    // Waits until `count` requests have arrived.
    bool wait_for_requests(size_t count, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (targets().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 20) > 0;
    }

    void accept_loop() {
        while (!stopping_) {
            if (!readable(listener_)) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd) {
        std::string head;
        char buffer[4096];
        while (!stopping_ && head.find("\r\n\r\n") == std::string::npos) {
            if (!readable(fd)) continue;
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
            // Not HTTP (a TLS handshake, say): hang up at once.
            if (!std::isalpha(static_cast<unsigned char>(head[0]))) break;
        }
        if (head.empty() || !std::isalpha(static_cast<unsigned char>(head[0]))) {
            ::close(fd);
            return;
        }
        auto first_space = head.find(' ');
        auto second_space = head.find(' ', first_space + 1);
        std::string target = first_space == std::string::npos ? std::string()
                                                               : head.substr(first_space + 1, second_space - first_space - 1);
        {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        Answer answer = handler_(target);
        send_all(fd, answer.bytes);
        if (answer.kind == Answer::Kind::endless_body) {
            std::string chunk(64 * 1024, 'x');
            while (!stopping_ && send_all(fd, chunk)) {
            }
        }
        // Hold the connection until the client gives up or the fixture stops.
        while (answer.kind == Answer::Kind::stall && !stopping_) {
            if (readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
        ::close(fd);
    }

    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> workers_;  // touched only by the acceptor until it has been joined
    std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<std::string> heads_;
};
