#include "src/runtime/credentials/credential_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/core/os_error.h"

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::Status;
namespace fs = std::filesystem;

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
    if (!store) return make_error(platform::error_text(error));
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
        if (bound.expired()) return make_error(std::string(kCredentialStoreLockedText));
        return make_error(platform::error_text(error));
    }
    return items;
}

Status ensure_sodium() {
    if (sodium_init() < 0) return make_error("the system random source could not be initialised");
    return platform::ok_status();
}

bool entry_exists(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

enum class EntryCheck { RegularFile, RegularFileWithPrefix };

Result<bool> scan_directory(const fs::path& dir, EntryCheck check, std::string_view prefix) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
    if (!stream) {
        if (errno == ENOENT) return false;
        return platform::os_error(errno);
    }
    for (;;) {
        errno = 0;
        struct dirent* entry = ::readdir(stream.get());
        if (!entry) {
            if (errno != 0) return platform::os_error(errno);
            return false;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(stream.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return platform::os_error(errno);
            }
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) continue;
        // The prefixes are ASCII, so comparing raw bytes gives the same answer
        // as comparing the name after replacing invalid UTF-8.
        if (check == EntryCheck::RegularFile || name.starts_with(prefix)) return true;
    }
}

// The path without trailing separators (a root stays a root).
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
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
    return make_error(std::string(locked ? kCredentialStoreLockedText : kCredentialKeyUnreadableText));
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
    if (error) return make_error(platform::error_text(error));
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

bool is_valid_credential_key(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<std::string> random_hex(std::size_t count) {
    TRY_STATUS(ensure_sodium());
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    std::string hex(count * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                   count);
    sodium_memzero(bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

Result<std::string> create_credential_key(const CredentialEntry& entry) {
    std::string key = TRY(random_hex(32));
    Status stored = entry.set_secret(key);
    sodium_memzero(key.data(), key.size());
    TRY_STATUS(stored);
    std::optional<std::string> read_back = TRY(entry.get_secret());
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
    std::optional<std::string> stored = TRY(entry.get_secret());
    if (stored && is_valid_credential_key(*stored)) return std::move(*stored);
    if (stored) {
        sodium_memzero(stored->data(), stored->size());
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

Result<bool> encrypted_data_exists(const fs::path& data_dir) {
    for (const char* name :
         {"connection_sets_snapshot.json", "benchmark.json", "credential_vault_key_check.json"}) {
        if (entry_exists(data_dir / name)) return true;
    }
    for (std::string_view prefix : {"connection_sets_snapshot.json.", "benchmark.json.",
                                    "credential_vault_key_check.json.tmp-"}) {
        if (TRY(dir_has_file_with_prefix(data_dir, prefix))) return true;
    }
    return dir_has_regular_file(data_dir / "secrets" / "tls");
}

Result<bool> dir_has_file_with_prefix(const fs::path& dir, std::string_view prefix) {
    return scan_directory(dir, EntryCheck::RegularFileWithPrefix, prefix);
}

Result<bool> dir_has_regular_file(const fs::path& dir) {
    return scan_directory(dir, EntryCheck::RegularFile, {});
}

std::string archive_time_stamp(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%SZ", &utc);
    return text.data();
}

Result<fs::path> archive_app_data_dir(const fs::path& data_dir) {
    return archive_app_data_dir(data_dir, std::chrono::system_clock::now());
}

Result<fs::path> archive_app_data_dir(const fs::path& data_dir,
                                      std::chrono::system_clock::time_point now) {
    const std::string stamp = archive_time_stamp(now);
    struct stat st;
    if (::lstat(data_dir.c_str(), &st) != 0) return platform::os_error(errno);
    if (!S_ISDIR(st.st_mode)) return make_error("Lumovane app data path is not a directory");

    const fs::path source = without_trailing_separators(data_dir);
    if (source.native() == "/" || !source.has_relative_path()) {
        return make_error("Lumovane app data directory has no parent");
    }
    const fs::path name = source.filename();
    if (name.empty() || name == "." || name == "..") {
        return make_error("Lumovane app data directory has no name");
    }
    const fs::path parent = source.parent_path();

    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string suffix = TRY(random_hex(16));
        fs::path archive = parent / (name.native() + ".backup-" + stamp + "-" + suffix);
        if (::lstat(archive.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return platform::os_error(errno);
        // RENAME_NOREPLACE: something that appears at the name after the
        // check is never replaced; it only costs one more try.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, archive.c_str(), RENAME_NOREPLACE) ==
            0) {
            return archive;
        }
        if (errno == EEXIST) continue;
        return platform::os_error(errno);
    }
    return make_error("could not allocate a unique Lumovane data backup path");
}

Status restore_app_data_dir(const fs::path& archive, const fs::path& data_dir) {
    static constexpr std::string_view kExists =
        "cannot restore Lumovane data because the original path exists";
    if (entry_exists(data_dir)) return make_error(std::string(kExists));
    // RENAME_NOREPLACE: a directory (or dangling link) that appears at the data
    // path in the meantime is never replaced by the archive.
    if (::renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, data_dir.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return make_error(std::string(kExists));
        return platform::os_error(errno);
    }
    return platform::ok_status();
}

}  // namespace lumovane
