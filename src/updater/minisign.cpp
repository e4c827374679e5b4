#include "src/updater/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/core/unique_fd.h"
#include "platform/core/utf8.h"

namespace lumovane::minisign {
namespace {

using platform::make_error;
using platform::Result;
using platform::Status;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

Status ensure_sodium() {
    if (sodium_init() < 0) return make_error("the signature library could not be initialised");
    return {};
}

// Standard Base64 with padding; the whole text must decode.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a small text file: LF ends a line, a CR before it is dropped,
// and a final LF does not start another line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<PublicKey> parse_key_line(std::string_view line) {
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != kKeyLineBytes)
        return make_error("invalid minisign public key: the key line is not 42 bytes of Base64");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return make_error("invalid minisign public key: unsupported key algorithm");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

Result<PublicKey> parse_key_file(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
        return make_error(
            "invalid minisign public key: expected an \"untrusted comment: \" line followed by the key line");
    return parse_key_line(lines[1]);
}

template <std::size_t N>
void copy_bytes(std::array<uint8_t, N>& out, const uint8_t* from) {
    std::memcpy(out.data(), from, N);
}

}  // namespace

std::string key_id_text(const KeyId& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        text.push_back(kHex[*it >> 4]);
        text.push_back(kHex[*it & 0x0F]);
    }
    return text;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    TRY_STATUS(ensure_sodium());
    text = platform::utf8::trim_white_space(text);
    if (text.empty()) return make_error("invalid minisign public key: the text is empty");
    if (text.starts_with("untrusted comment:")) return parse_key_file(text);
    auto decoded = decode_base64(text);
    if (!decoded) return make_error("invalid minisign public key: not Base64");
    std::string_view decoded_text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    if (decoded_text.starts_with("untrusted comment:")) return parse_key_file(decoded_text);
    return parse_key_line(text);
}

Result<Signature> parse_signature(std::string_view file_text) {
    TRY_STATUS(ensure_sodium());
    auto lines = split_lines(file_text);
    if (lines.size() != 4)
        return make_error("invalid minisign signature: expected 4 lines, found " + std::to_string(lines.size()));
    if (!lines[0].starts_with(kUntrustedPrefix))
        return make_error("invalid minisign signature: the first line is not an untrusted comment");
    auto signature_line = decode_base64(lines[1]);
    if (!signature_line || signature_line->size() != kSignatureLineBytes)
        return make_error("invalid minisign signature: the signature line is not 74 bytes of Base64");
    if (!lines[2].starts_with(kTrustedPrefix))
        return make_error("invalid minisign signature: the third line is not a trusted comment");
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return make_error("invalid minisign signature: the global signature is not 64 bytes of Base64");

    Signature signature;
    const uint8_t* line = signature_line->data();
    if (line[0] == 'E' && line[1] == 'D') {
        signature.algorithm = SignatureAlgorithm::Prehashed;
    } else if (line[0] == 'E' && line[1] == 'd') {
        signature.algorithm = SignatureAlgorithm::Legacy;
    } else {
        return make_error("invalid minisign signature: unsupported signature algorithm");
    }
    copy_bytes(signature.key_id, line + 2);
    copy_bytes(signature.signature, line + 10);
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(signature.global_signature, global->data());
    return signature;
}

namespace {

Status check_key_id(const PublicKey& key, const Signature& signature) {
    if (signature.key_id == key.key_id) return {};
    return make_error("signature key id " + key_id_text(signature.key_id) + " does not match the public key's key id " +
                      key_id_text(key.key_id));
}

Status check_global_signature(const PublicKey& key, const Signature& signature) {
    std::vector<uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return make_error("trusted comment signature verification failed");
    return {};
}

// `signed_bytes` is the BLAKE2b-512 digest of the file for a prehashed
// signature, the file itself for a legacy one.
Status check_signatures(const PublicKey& key, const Signature& signature, std::span<const uint8_t> signed_bytes) {
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key.key.data()) != 0)
        return make_error("package signature verification failed");
    return check_global_signature(key, signature);
}

// A read-only mapping of a whole open file; an empty file maps to no bytes.
class MappedFile {
public:
    static Result<MappedFile> map(int fd, const std::string& name) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return make_error("cannot read " + name + ": " + std::strerror(errno));
        MappedFile file;
        file.size_ = static_cast<std::size_t>(info.st_size);
        if (file.size_ == 0) return file;
        void* data = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) return make_error("cannot read " + name + ": " + std::strerror(errno));
        file.data_ = data;
        return file;
    }
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    std::span<const uint8_t> bytes() const {
        if (data_ == nullptr) return {};
        return {static_cast<const uint8_t*>(data_), size_};
    }

private:
    MappedFile() = default;
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

using Digest = std::array<uint8_t, crypto_generichash_BYTES_MAX>;

// What a file is hashed in.
constexpr std::size_t kFileReadBytes = 1 << 20;

}  // namespace

Result<Signature> parse_signature_base64(std::string_view base64) {
    TRY_STATUS(ensure_sodium());
    auto bytes = decode_base64(base64);
    if (!bytes) return make_error("invalid minisign signature: not Base64");
    return parse_signature(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

struct StreamVerifier::State {
    PublicKey key;
    Signature signature;
    crypto_generichash_state hash{};
    std::vector<uint8_t> legacy_data;
};

StreamVerifier::StreamVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

Result<StreamVerifier> StreamVerifier::begin(const PublicKey& key, const Signature& signature) {
    TRY_STATUS(ensure_sodium());
    TRY_STATUS(check_key_id(key, signature));
    auto state = std::make_unique<State>();
    state->key = key;
    state->signature = signature;
    if (signature.algorithm == SignatureAlgorithm::Prehashed)
        crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    return StreamVerifier(std::move(state));
}

void StreamVerifier::update(std::span<const uint8_t> piece) {
    if (state_->signature.algorithm == SignatureAlgorithm::Prehashed) {
        crypto_generichash_update(&state_->hash, piece.data(), piece.size());
    } else {
        state_->legacy_data.insert(state_->legacy_data.end(), piece.begin(), piece.end());
    }
}

Status StreamVerifier::finish() {
    if (state_->signature.algorithm == SignatureAlgorithm::Legacy)
        return check_signatures(state_->key, state_->signature, state_->legacy_data);
    Digest digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    return check_signatures(state_->key, state_->signature, digest);
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data) {
    TRY_STATUS(ensure_sodium());
    TRY_STATUS(check_key_id(key, signature));
    if (signature.algorithm == SignatureAlgorithm::Legacy) return check_signatures(key, signature, data);
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    return check_signatures(key, signature, digest);
}

Status verify_trusted_comment(const PublicKey& key, const Signature& signature) {
    TRY_STATUS(ensure_sodium());
    TRY_STATUS(check_key_id(key, signature));
    return check_global_signature(key, signature);
}

namespace {

// Reads with pread, so the descriptor's offset is left as it was.
Status verify_open_file(const PublicKey& key, const Signature& signature, int fd, const std::string& name) {
    if (signature.algorithm == SignatureAlgorithm::Legacy) {
        MappedFile file = TRY(MappedFile::map(fd, name));
        return verify(key, signature, file.bytes());
    }
    StreamVerifier verifier = TRY(StreamVerifier::begin(key, signature));
    std::vector<uint8_t> buffer(kFileReadBytes);
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) break;
        verifier.update(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
        offset += n;
    }
    return verifier.finish();
}

}  // namespace

Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return make_error("cannot open " + path.string() + ": " + std::strerror(errno));
    return verify_open_file(key, signature, fd.get(), path.string());
}

Status verify_file_descriptor(const PublicKey& key, const Signature& signature, int fd) {
    return verify_open_file(key, signature, fd, "the signed file");
}

}  // namespace lumovane::minisign
