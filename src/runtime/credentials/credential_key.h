#pragma once
// The local runtime's credential key: its format, its creation in the
// credential store, and the choice at start between the stored key, a new
// one and a refusal that offers the archive-and-reset.
//
// The key's value is never logged or shown.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "src/runtime/credentials/credential_store.h"

namespace lumovane {

inline constexpr std::string_view kCredentialKeyUser = "credential-encryption-key-v1";

// The failures that offer the archive-and-reset: the stored key is missing or
// invalid while encrypted data exists.
enum class CredentialFailure { none = 0, key_unusable };

inline constexpr std::string_view kCredentialKeyMissingText =
    "OS credential key is missing while encrypted Lumovane data still exists";
inline constexpr std::string_view kCredentialKeyInvalidWithDataText =
    "OS credential store contains an invalid Lumovane credential key while encrypted Lumovane "
    "data still exists";
inline constexpr std::string_view kCredentialKeyInvalidText =
    "OS credential store contains an invalid Lumovane credential key";

// Exactly 64 hexadecimal digits, either case.
bool is_valid_credential_key(std::string_view text);

// The stored key; a new one when none (or an invalid one) is stored and no
// encrypted data exists. Refuses with the two fixed texts above otherwise.
platform::Result<std::string> resolve_credential_key(const std::filesystem::path& data_dir, std::string_view service);
// Makes, stores and reads back a new key of 32 random bytes.
platform::Result<std::string> create_credential_key(const CredentialEntry& entry);
// Deletes the key entry of `service`; a missing entry counts as deleted.
platform::Status delete_credential_key(std::string_view service);
platform::Status delete_credential_entry(const CredentialEntry& entry);

}  // namespace lumovane
