#pragma once
// Verification of minisign signatures (Ed25519 through libsodium), so that an
// update package is trusted only when it was signed with the built-in key.
//
// A signature names the key id it was made with, signs the file (prehashed
// "ED": Ed25519 over BLAKE2b-512 of the file; legacy "Ed": Ed25519 over the
// file itself) and signs its trusted comment with a second, global signature
// over the file signature followed by the comment. All three are checked.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace lumovane::minisign {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

enum class SignatureAlgorithm : uint8_t { Legacy, Prehashed };

struct Signature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    // The bytes after "trusted comment: " up to the end of its line.
    std::string trusted_comment;
    std::array<uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, bytes in
// reverse order ("E7620F1842B4E81F").
std::string key_id_text(const KeyId& key_id);

// Accepts the public-key file's text (an "untrusted comment:" line, then the
// key line), the standard Base64 of that whole text (the form the build
// carries), or the key line alone. White space around the text is ignored.
platform::Result<PublicKey> parse_public_key(std::string_view text);

// The four lines of a .minisig file: untrusted comment, signature line,
// trusted comment, global signature. Lines end in LF (a CR before it is
// dropped); the last line break is optional.
platform::Result<Signature> parse_signature(std::string_view file_text);
// The same from the standard Base64 of the whole file (how the update feed
// carries it).
platform::Result<Signature> parse_signature_base64(std::string_view base64);

// Checks, in this order, the key id, the file signature and the global
// signature over the trusted comment.
platform::Status verify(const PublicKey& key, const Signature& signature, std::span<const uint8_t> data);

// Checks the key id and the global signature only: whether the trusted
// comment (and the file signature it is bound to) came from the key's
// holder. Needs no file, so what the comment says can be judged before the
// file is fetched.
platform::Status verify_trusted_comment(const PublicKey& key, const Signature& signature);

// The same check as verify() for data that arrives in pieces. The key id is
// checked at once; the signatures when finish() is called. A legacy
// signature signs the whole file, so the verifier keeps the pieces until
// then: whoever holds the whole data anyway verifies it with verify()
// instead.
class StreamVerifier {
public:
    static platform::Result<StreamVerifier> begin(const PublicKey& key, const Signature& signature);
    StreamVerifier(StreamVerifier&&) noexcept;
    StreamVerifier& operator=(StreamVerifier&&) noexcept;
    ~StreamVerifier();

    void update(std::span<const uint8_t> piece);
    platform::Status finish();

private:
    struct State;
    explicit StreamVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Reads the file in large pieces through a StreamVerifier; a legacy
// signature is checked over the file mapped into memory, never over a copy.
platform::Status verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& path);
// The same for an open file, read from its start; its offset is left alone.
platform::Status verify_file_descriptor(const PublicKey& key, const Signature& signature, int fd);

}  // namespace lumovane::minisign
