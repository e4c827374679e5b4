#pragma once
// One entry of the desktop's credential store (the freedesktop Secret
// Service), and the store's texts for an entry it keeps locked or cannot
// read or delete.
//
// A secret's value is never logged or shown.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace lumovane {

// The store's failures a user can mend outside Lumovane (as
// platform::Error::kind): no keyring service answers on the session bus, the
// service has no keyring to store into, or the keyring stays locked.
enum class CredentialStoreFailure { none = 0, no_service, no_keyring, locked };

// A stored key that stays locked (unlock refused or no prompt possible) is
// not a missing key: it must never lead to a reset or to a new key.
inline constexpr std::string_view kCredentialStoreLockedText =
    "OS credential store is locked, so the Lumovane credential key cannot be read; unlock the "
    "keyring and start Lumovane again";
// A session bus without a Secret Service, and a Secret Service without a
// keyring to store into: the store's own error follows on the next line.
inline constexpr std::string_view kCredentialStoreMissingText =
    "OS credential store is not available: no keyring service (Secret Service) runs on the session bus, so the "
    "Lumovane credential key cannot be kept; start or install one (GNOME Keyring or KeePassXC, for example) and "
    "start Lumovane again";
inline constexpr std::string_view kCredentialStoreWithoutKeyringText =
    "OS credential store has no keyring yet, so the Lumovane credential key cannot be kept; create the default "
    "keyring in the keyring service (GNOME Keyring asks for its password), or start or install another one "
    "(KeePassXC, for example), and start Lumovane again";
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

}  // namespace lumovane
