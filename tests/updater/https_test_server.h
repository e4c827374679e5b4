#pragma once
// An https server on 127.0.0.1: a CA made fresh at start signs the server's
// certificate, and only a client told to trust that CA (its PEM file) gets an
// answer; one that does not verify would get it too. Each request target is answered by the
// handler; answers can stall or trickle, so that cancels and time-outs can be seen.

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/platform/http/loopback_listener.h"

namespace lumovane::testing {

inline std::string base64_of(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

class HttpsTestServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        // After this many body bytes the server stops sending (and keeps the
        // connection open) until it shuts down.
        std::size_t stall_after = std::string::npos;
        bool declare_length = true;
        // When set, the body goes out in pieces of this many bytes, one
        // every `trickle_every`: a host that keeps a transfer barely alive.
        std::size_t trickle_bytes = 0;
        std::chrono::milliseconds trickle_every{0};
        // When set, the body never ends: no length is declared and filler
        // follows it until the client hangs up, though never more than
        // kEndlessMaxBytes nor for longer than kEndlessMaxTime.
        bool endless = false;
    };
    static constexpr std::uint64_t kEndlessMaxBytes = 2ull << 30;
    static constexpr std::chrono::seconds kEndlessMaxTime{120};
    using Handler = std::function<Answer(const std::string& target)>;

    HttpsTestServer(Handler handler, const std::filesystem::path& ca_file) : handler_(std::move(handler)) {
        // A client that gives up mid-body (a cancel, a speed floor) must end
        // a write with an error, not the test process.
        ::signal(SIGPIPE, SIG_IGN);
        ca_key_ = EVP_EC_gen("P-256");
        ca_cert_ = make_cert(ca_key_, nullptr, ca_key_, "Lumovane test CA", "critical,CA:TRUE", nullptr);
        key_ = EVP_EC_gen("P-256");
        cert_ = make_cert(key_, ca_cert_, ca_key_, "127.0.0.1", "critical,CA:FALSE", "IP:127.0.0.1");
        std::ofstream(ca_file) << pem_of(ca_cert_);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        LoopbackListener listener = open_loopback_listener(16);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpsTestServer() {
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        X509_free(ca_cert_);
        EVP_PKEY_free(key_);
        EVP_PKEY_free(ca_key_);
    }
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }
    // Connections accepted, those whose handshake the client refused included.
    int connections() const { return connections_; }

private:
    static X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* common_name,
                           const char* constraints, const char* san) {
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), issuer == nullptr ? 1 : 2);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, issuer == nullptr ? name : X509_get_subject_name(issuer));
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, issuer == nullptr ? cert : issuer, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        };
        add(NID_basic_constraints, constraints);
        add(NID_subject_key_identifier, "hash");
        if (issuer == nullptr) add(NID_key_usage, "critical,keyCertSign,cRLSign");
        if (san != nullptr) add(NID_subject_alt_name, san);
        X509_sign(cert, issuer_key, EVP_sha256());
        return cert;
    }
    static std::string pem_of(X509* cert) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return pem;
    }

    bool write_all(SSL* ssl, std::string_view bytes) {
        while (!bytes.empty() && !stopping_) {
            int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 256 * 1024)));
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return bytes.empty();
    }

    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) answer(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    void answer(SSL* ssl) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        ++requests_;
        auto first_space = head.find(' ');
        std::string target = head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
        Answer a = handler_(target);
        std::string response = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\n";
        if (a.status != 204 && a.declare_length && !a.endless)
            response += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
        response += "\r\n";
        std::string_view body = a.body;
        if (a.stall_after < body.size()) body = body.substr(0, a.stall_after);
        if (!write_all(ssl, response)) return;
        if (a.trickle_bytes > 0) {
            while (!body.empty() && !stopping_) {
                const std::string_view piece = body.substr(0, a.trickle_bytes);
                if (!write_all(ssl, piece)) return;
                body.remove_prefix(piece.size());
                std::this_thread::sleep_for(a.trickle_every);
            }
        }
        if (!write_all(ssl, body)) return;
        if (a.endless) {
            const std::string filler(256 * 1024, 'e');
            const auto deadline = std::chrono::steady_clock::now() + kEndlessMaxTime;
            for (std::uint64_t sent = 0; sent < kEndlessMaxBytes && std::chrono::steady_clock::now() < deadline;
                 sent += filler.size())
                if (!write_all(ssl, filler)) return;
            return;
        }
        if (a.stall_after != std::string::npos) {
            // Silent until the client hangs up or the server stops.
            pollfd p{SSL_get_fd(ssl), POLLIN | POLLRDHUP, 0};
            while (!stopping_ && ::poll(&p, 1, 10) == 0) {
            }
            return;
        }
        SSL_shutdown(ssl);
    }

    Handler handler_;
    EVP_PKEY* ca_key_ = nullptr;
    X509* ca_cert_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace lumovane::testing
