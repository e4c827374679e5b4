/*
 * Draws random bytes through libsodium and returns them as hex text of twice the length, or an
 * error when the library cannot be initialised.
 */
#include "src/runtime/credentials/random_hex.h"

#include <sodium.h>

namespace lumovane {
namespace {

using platform::make_error;
using platform::Status;

Status ensure_sodium() {
    // sodium_init returns 1 when it has already run, so repeated calls are fine and only a
    // negative result is a failure.
    if (sodium_init() < 0) return make_error("the system random source could not be initialised");
    return platform::ok_status();
}

}  // namespace

platform::Result<std::string> random_hex(std::size_t count) {
    TRY_STATUS(ensure_sodium());
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    // sodium_bin2hex also writes a terminator: 16 bytes need 33 characters, and dropping the last
    // leaves 32.
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), count);
    // The raw bytes are equivalent to the returned text, so no copy of them is left in freed
    // memory.
    sodium_memzero(bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

}  // namespace lumovane
