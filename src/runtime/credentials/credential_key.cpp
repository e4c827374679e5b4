/*
 * Decides which credential key the local runtime starts with, and creates, checks and deletes that
 * key in the credential store. Resolving returns a valid stored key as it is; otherwise it makes a
 * new one only after finding no encrypted data that would need the old one.
 */
#include "src/runtime/credentials/credential_key.h"

#include <sodium.h>

#include <optional>

#include "platform/core/random_hex.h"
#include "src/runtime/credentials/encrypted_data.h"

namespace lumovane {

using platform::make_error;
using platform::Result;
using platform::Status;
namespace fs = std::filesystem;

bool is_valid_credential_key(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<std::string> create_credential_key(const CredentialEntry& entry) {
    std::string key = TRY(platform::random_hex(32));
    Status stored = entry.set_secret(key);
    // Wiped before the status is looked at, so a failed store clears this copy too.
    sodium_memzero(key.data(), key.size());
    TRY_STATUS(stored);
    std::optional<std::string> read_back = TRY(entry.get_secret());
    // The caller gets the key as the store returns it, so one that was not kept intact fails here,
    // before anything is encrypted with it.
    if (read_back && is_valid_credential_key(*read_back)) return std::move(*read_back);
    return make_error(std::string(kCredentialKeyInvalidText));
}

Status delete_credential_entry(const CredentialEntry& entry) {
    TRY(entry.remove());
    return platform::ok_status();
}

Status delete_credential_key(std::string_view service) {
    CredentialEntry entry = TRY(CredentialEntry::open(service, kCredentialKeyUser));
    return delete_credential_entry(entry);
}

Result<std::string> resolve_credential_key(const fs::path& data_dir, std::string_view service) {
    CredentialEntry entry = TRY(CredentialEntry::open(service, kCredentialKeyUser));
    // A locked or unreadable entry is an error and returns here, so it is never taken for a
    // missing key.
    std::optional<std::string> stored = TRY(entry.get_secret());
    if (stored && is_valid_credential_key(*stored)) return std::move(*stored);
    if (stored) {
        sodium_memzero(stored->data(), stored->size());
        // Asked before the deletion: if data exists or the check itself fails, the stored entry
        // stays untouched.
        if (TRY(encrypted_data_exists(data_dir))) {
            return make_error(CredentialFailure::key_unusable, std::string(kCredentialKeyInvalidWithDataText));
        }
        TRY_STATUS(delete_credential_entry(entry));
        return create_credential_key(entry);
    }
    if (TRY(encrypted_data_exists(data_dir))) {
        return make_error(CredentialFailure::key_unusable, std::string(kCredentialKeyMissingText));
    }
    return create_credential_key(entry);
}

}  // namespace lumovane
