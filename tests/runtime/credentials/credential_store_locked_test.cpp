// The credential key against a real gnome-keyring whose login collection is
// locked and cannot be unlocked: the unlock prompt finds no display, so the
// keyring dismisses it at once. A locked key is neither "no key" nor deleted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "context/app_identity.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/window/startup_failure_text.h"
#include "tests/runtime/local/command_output.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kService(kAppIdentifier);
const std::string kStoredKey(64, 'e');


const std::string kBus = "gdbus call --session --timeout 30 --dest org.freedesktop.secrets ";


class LockedCredentialStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_key_item(kService, kStoredKey);
        lock_login_collection();
    }

    void SetUp() override {
        ASSERT_NE(command_output(kBus + "--object-path /org/freedesktop/secrets/collection/login --method "
                             "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
                      .find("true"),
                  std::string::npos)
            << "the login collection should be locked";
        ASSERT_EQ(stored_key_items(kService), 1);
    }

    test_support::TempDir root_;
};

TEST_F(LockedCredentialStoreTest, LockedKeyIsAnErrorOfItsOwnAndTouchesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> data;  // files in the data directory; none: no directory
    } cases[] = {
        {"encrypted data present", {"benchmark.json", "secrets/tls/ca.pem"}},
        {"data directory without encrypted data", {"desktop-runtime.json"}},
        {"no data directory", {}},
    };
    for (const auto& c : cases) {
        const fs::path data = root_.path() / c.name;
        for (const auto& file : c.data) {
            fs::create_directories((data / file).parent_path());
            std::ofstream(data / file) << "x";
        }
        const auto before = test_support::file_tree(data);

        const auto started = Clock::now();
        auto key = resolve_credential_key(data, kService);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(30)) << c.name;
        ASSERT_FALSE(key.ok()) << c.name << ": a key was returned";
        EXPECT_EQ(key.error(), kCredentialStoreLockedText) << c.name;
        // Its own kind, from which the failure page says to unlock the keyring.
        EXPECT_TRUE(key.failed_with(CredentialStoreFailure::locked)) << c.name;
        // Not one of the two texts that offer the archive-and-reset.
        EXPECT_FALSE(is_credential_key_failure(key.error_value())) << c.name;
        EXPECT_EQ(test_support::file_tree(data), before) << c.name;
        EXPECT_EQ(fs::exists(data), !c.data.empty()) << c.name;
        // No new key was stored beside the locked one.
        EXPECT_EQ(stored_key_items(kService), 1) << c.name;
    }
}

TEST_F(LockedCredentialStoreTest, DeletingALockedKeyFailsAndKeepsIt) {
    auto deleted = delete_credential_key(kService);
    ASSERT_FALSE(deleted.ok()) << "a locked key counted as deleted";
    EXPECT_EQ(deleted.error(), kCredentialKeyNotDeletedLockedText);
    EXPECT_EQ(stored_key_items(kService), 1);

    auto entry = CredentialEntry::open(kService, kCredentialKeyUser);
    ASSERT_TRUE(entry.ok());
    auto removed = delete_credential_entry(entry.value());
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), kCredentialKeyNotDeletedLockedText);
    EXPECT_EQ(stored_key_items(kService), 1);
}

}  // namespace
}  // namespace lumovane
