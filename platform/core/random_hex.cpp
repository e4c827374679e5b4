/*
 * Draws random bytes through libsodium and returns them as hexadecimal text, so a count of 16
 * gives 32 characters.
 */
#include "platform/core/random_hex.h"

#include <sodium.h>

#include "platform/core/hex.h"

namespace platform {
namespace {

Status ensure_sodium() {
    // A repeated call returns 1, not an error.
    if (sodium_init() < 0) return make_error("the system random source could not be initialised");
    return ok_status();
}

}  // namespace

Result<std::string> random_hex(std::size_t count) {
    TRY_STATUS(ensure_sodium());
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    std::string hex = hex_of_bytes(bytes);
    // Unlike a plain memset, this wipe is not optimised away.
    sodium_memzero(bytes.data(), bytes.size());
    return hex;
}

}  // namespace platform
