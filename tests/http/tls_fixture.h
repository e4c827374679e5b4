/*
 * Serves one fixed answer over TLS from a background thread, under a P-256 certificate that is its
 * own issuer. The constructor builds certificate, context and listener before the thread starts,
 * and the destructor joins the thread before releasing them. Connections are taken one at a time,
 * and each is counted whether or not its handshake succeeds.
 */
#pragma once
// An https server on 127.0.0.1 whose certificate is self-signed, made fresh
// at start. A client that verifies certificates must refuse it unless told to
// trust that certificate; one that does not verify would get the answer.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/http/loopback_listener.h"

class SelfSignedTlsServer {
public:
    explicit SelfSignedTlsServer(std::string answer) : answer_(std::move(answer)) {
        key_ = EVP_EC_gen("P-256");
        cert_ = X509_new();
        // X.509 versions count from zero, so 2 means v3, the version that allows the extension
        // added below.
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert_, name);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
        // This adds a copy, so the extension is still ours to free.
        X509_add_ext(cert_, san, -1);
        X509_EXTENSION_free(san);
        // The signature covers everything set above, so a later change to those fields would
        // invalidate it.
        X509_sign(cert_, key_, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        // The context takes its own references, so the destructor still frees the certificate and
        // key.
        SSL_CTX_use_certificate(ctx_, cert_);
        SSL_CTX_use_PrivateKey(ctx_, key_);

        LoopbackListener listener = open_loopback_listener(4);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }

    ~SelfSignedTlsServer() {
        stopping_ = true;
        // serve() sees the flag after a poll of at most 20 ms, or once the connection in hand
        // ends.
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int handshakes() const { return handshakes_; }
    // The certificate in PEM form, for a client told to trust it.
    std::string certificate_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert_);
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, so the text is copied before the BIO is
        // freed.
        long length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(bio);
        return pem;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counted before SSL_accept, so a client that rejects the certificate still adds one.
            ++handshakes_;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                char buffer[4096];
                (void)SSL_read(ssl, buffer, sizeof buffer);
                // Sent as given, whatever was requested, so an HTTP client needs the status line
                // and headers in it too.
                SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }

    std::string answer_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};
