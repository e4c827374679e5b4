// Feeds arbitrary bytes to the minisign parsers: as a public key (file text,
// its Base64 or the key line), as a signature file and as that file's Base64.
// An input with a NUL is also read as "key NUL signature NUL message", and
// what parses is verified over the message, whole and in pieces: the two
// must agree, and a verified signature must also pass the comment check.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "src/updater/minisign.h"

namespace minisign = lumovane::minisign;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void verify_every_way(const minisign::PublicKey& key, const minisign::Signature& signature,
                      std::span<const uint8_t> message) {
    const bool whole = minisign::verify(key, signature, message).ok();
    auto verifier = minisign::StreamVerifier::begin(key, signature);
    bool pieces = false;
    if (verifier.ok()) {
        for (std::size_t at = 0; at < message.size(); at += 7)
            verifier->update(message.subspan(at, std::min<std::size_t>(7, message.size() - at)));
        pieces = verifier->finish().ok();
    }
    check(whole == pieces);
    if (whole) check(minisign::verify_trusted_comment(key, signature).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = minisign::parse_public_key(text);
    if (key.ok()) check(minisign::key_id_text(key->key_id).size() == 16);
    auto signature = minisign::parse_signature(text);
    if (!signature.ok()) check(signature.error().starts_with("invalid minisign signature: "));
    (void)minisign::parse_signature_base64(text);

    const std::size_t first = text.find('\0');
    if (first == std::string_view::npos) return 0;
    const std::size_t second = text.find('\0', first + 1);
    auto split_key = minisign::parse_public_key(text.substr(0, first));
    auto split_signature = minisign::parse_signature(text.substr(first + 1, second - first - 1));
    if (!split_key.ok() || !split_signature.ok()) return 0;
    const std::string_view message = second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
    verify_every_way(*split_key, *split_signature,
                     std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size()));
    return 0;
}
