#pragma once
// The local runtime's credential key in the desktop's credential store (the
// freedesktop Secret Service), the test for encrypted data that a lost key
// could no longer open, and the archive of the data directory that a
// credential-recovery reset moves aside.
//
// The key's value is never logged or shown.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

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
// A stored key that stays locked (unlock refused or no prompt possible) is
// not a missing key: it must never lead to a reset or to a new key.
inline constexpr std::string_view kCredentialStoreLockedText =
    "OS credential store is locked, so the Lumovane credential key cannot be read; unlock the "
    "keyring and start Lumovane again";
inline constexpr std::string_view kCredentialKeyUnreadableText =
    "OS credential store holds a Lumovane credential key that could not be read";
inline constexpr std::string_view kCredentialKeyNotDeletedLockedText =
    "OS credential store is locked, so the Lumovane credential key was not deleted";
inline constexpr std::string_view kCredentialKeyNotDeletedText =
    "OS credential store did not delete the Lumovane credential key";

// One entry of the credential store, addressed by service and user name.
// Opening touches nothing; each operation asks the store.
class CredentialEntry {
public:
    static platform::Result<CredentialEntry> open(std::string_view service, std::string_view user);

    // The stored secret, or none when the store holds no such entry. An
    // entry that stays locked after the store was asked to unlock it (the
    // user may be prompted) or whose secret cannot be read is an error.
    // Every call to the store is bounded.
    platform::Result<std::optional<std::string>> get_secret() const;
    platform::Status set_secret(std::string_view secret) const;
    // True when an entry was removed, false when there was none; an entry
    // still found afterwards (a locked one) is an error.
    platform::Result<bool> remove() const;

    const std::string& service() const { return service_; }
    const std::string& user() const { return user_; }

private:
    CredentialEntry(std::string service, std::string user)
        : service_(std::move(service)), user_(std::move(user)) {}
    std::string service_;
    std::string user_;
};

// Exactly 64 hexadecimal digits, either case.
bool is_valid_credential_key(std::string_view text);

// The stored key; a new one when none (or an invalid one) is stored and no
// encrypted data exists. Refuses with the two fixed texts above otherwise.
platform::Result<std::string> resolve_credential_key(const std::filesystem::path& data_dir,
                                                     std::string_view service);
// Makes, stores and reads back a new key of 32 random bytes.
platform::Result<std::string> create_credential_key(const CredentialEntry& entry);
// Deletes the key entry of `service`; a missing entry counts as deleted.
platform::Status delete_credential_key(std::string_view service);
platform::Status delete_credential_entry(const CredentialEntry& entry);

platform::Result<bool> encrypted_data_exists(const std::filesystem::path& data_dir);
// Whether a regular file (by its directory entry's own type) lies directly in
// `dir` with a name beginning with `prefix`. A missing directory holds none.
platform::Result<bool> dir_has_file_with_prefix(const std::filesystem::path& dir,
                                                std::string_view prefix);
platform::Result<bool> dir_has_regular_file(const std::filesystem::path& dir);

// Moves the data directory to a unique sibling "<name>.backup-<UTC stamp>-<32 hex>"
// and returns the archive's path. The move never replaces anything that
// appears at the chosen name meanwhile.
platform::Result<std::filesystem::path> archive_app_data_dir(const std::filesystem::path& data_dir);
platform::Result<std::filesystem::path> archive_app_data_dir(
    const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now);
// Moves an archive back; refuses when something exists at the data path again.
platform::Status restore_app_data_dir(const std::filesystem::path& archive,
                                      const std::filesystem::path& data_dir);

// `count` bytes from the OS random source as lower-case hexadecimal text.
platform::Result<std::string> random_hex(std::size_t count);
// "20261214T040336Z".
std::string archive_time_stamp(std::chrono::system_clock::time_point now);

}  // namespace lumovane
