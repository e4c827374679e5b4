#include "src/runtime/credentials/credential_store.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/glib_ptr.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::Status;

// Only service and user name are matched, never the schema name, so that a
// key stored by another Secret Service client (or by `secret-tool store`)
// with the same two attributes is found.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "com.lumovane.desktop.CredentialKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

using SecretValuePtr = std::unique_ptr<SecretValue, platform::GReleaser<secret_value_unref>>;

// How long one call to the store may take, an unlock prompt answered by the
// user included. Past it the call is cancelled (which dismisses a prompt).
constexpr std::chrono::seconds kStoreCallLimit{120};

// A cancellable that a watchdog cancels once the limit has passed, so that
// no call to the store can block its thread for ever.
class Bounded {
public:
    explicit Bounded(std::chrono::milliseconds limit = kStoreCallLimit)
        : cancellable_(platform::GRef<GCancellable>::adopt(g_cancellable_new())),
          watchdog_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  expired_ = true;
                  g_cancellable_cancel(cancellable_.get());
              }
          }) {}
    Bounded(const Bounded&) = delete;
    Bounded& operator=(const Bounded&) = delete;
    ~Bounded() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watchdog_.join();
    }
    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    platform::GRef<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

platform::Error locked_error(std::string text) {
    return make_error(CredentialStoreFailure::locked, std::move(text));
}

// The store's error, with the sentence that says what to do in front of it
// when no keyring service answers or it has no keyring to store into.
platform::Error store_error(const platform::GErrorPtr& error) {
    const std::string text = platform::error_text(error);
    if (error && error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
                return make_error(CredentialStoreFailure::no_service,
                                  std::string(kCredentialStoreMissingText) + "\n" + text);
            // gnome-keyring answers so for the default collection it could
            // not make (the prompt for its password failed or was refused).
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
                return make_error(CredentialStoreFailure::no_keyring,
                                  std::string(kCredentialStoreWithoutKeyringText) + "\n" + text);
            default:
                break;
        }
    }
    // A new key stored into a collection whose unlock prompt was dismissed.
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return locked_error(text);
    return make_error(text);
}

enum class SearchUnlock { Ask, No };

// Every item with the two attributes, in any collection, locked or not;
// with Ask the store is asked to unlock them (it may prompt the user) and
// the secrets of the unlocked ones are loaded.
Result<std::vector<platform::GRef<SecretItem>>> search_items(const std::string& service,
                                                            const std::string& user, SearchUnlock unlock) {
    Bounded bound;
    platform::GErrorPtr error;
    platform::GRef<SecretService> store = platform::GRef<SecretService>::adopt(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.cancellable(), platform::GErrorOut(error)));
    if (!store) return store_error(error);
    platform::GHashTablePtr attributes(
        secret_attributes_build(credential_schema(), "service", service.c_str(), "username", user.c_str(), nullptr));
    int flags = SECRET_SEARCH_ALL;
    if (unlock == SearchUnlock::Ask) flags |= SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS;
    GList* found = secret_service_search_sync(store.get(), credential_schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), bound.cancellable(),
                                              platform::GErrorOut(error));
    std::vector<platform::GRef<SecretItem>> items;
    for (GList* node = found; node; node = node->next)
        items.push_back(platform::GRef<SecretItem>::adopt(static_cast<SecretItem*>(node->data)));
    g_list_free(found);
    if (error) {
        // A prompt left unanswered until the limit leaves the items locked.
        if (bound.expired()) return locked_error(std::string(kCredentialStoreLockedText));
        return store_error(error);
    }
    return items;
}

}  // namespace

Result<CredentialEntry> CredentialEntry::open(std::string_view service, std::string_view user) {
    return CredentialEntry(std::string(service), std::string(user));
}

Result<std::optional<std::string>> CredentialEntry::get_secret() const {
    // A lookup answers "nothing" for an entry that stays locked, so the
    // items are searched and looked at: none, locked, or readable.
    auto items = TRY(search_items(service_, user_, SearchUnlock::Ask));
    if (items.empty()) return std::optional<std::string>();
    bool locked = false;
    for (const auto& item : items) {
        if (secret_item_get_locked(item.get())) {
            locked = true;
            continue;
        }
        SecretValuePtr value(secret_item_get_secret(item.get()));
        if (!value) continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }
    if (locked) return locked_error(std::string(kCredentialStoreLockedText));
    return make_error(std::string(kCredentialKeyUnreadableText));
}

Status CredentialEntry::set_secret(std::string_view secret) const {
    std::string label = service_ + " " + user_;
    std::string value(secret);
    platform::GErrorPtr error;
    // Storing into a locked collection asks to unlock it first.
    Bounded bound;
    gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), bound.cancellable(),
        platform::GErrorOut(error), "service", service_.c_str(), "username", user_.c_str(),
        nullptr);
    sodium_memzero(value.data(), value.size());
    if (error) return store_error(error);
    if (!stored) return make_error("the credential store did not store the secret");
    return platform::ok_status();
}

Result<bool> CredentialEntry::remove() const {
    // A clear skips locked items and still reports success; only a search
    // afterwards that finds nothing proves the entry gone.
    auto items = TRY(search_items(service_, user_, SearchUnlock::Ask));
    for (const auto& item : items) {
        if (secret_item_get_locked(item.get())) continue;
        platform::GErrorPtr error;
        Bounded bound;
        if (!secret_item_delete_sync(item.get(), bound.cancellable(), platform::GErrorOut(error))) {
            return make_error(bound.expired() ? std::string(kCredentialKeyNotDeletedLockedText)
                                              : platform::error_text(error));
        }
    }
    auto left = TRY(search_items(service_, user_, SearchUnlock::No));
    for (const auto& item : left) {
        if (secret_item_get_locked(item.get())) return make_error(std::string(kCredentialKeyNotDeletedLockedText));
    }
    if (!left.empty()) return make_error(std::string(kCredentialKeyNotDeletedText));
    return !items.empty();
}

}  // namespace lumovane
