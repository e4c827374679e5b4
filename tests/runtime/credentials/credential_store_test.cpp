// The credential key against a real Secret Service (an unlocked
// gnome-keyring on a private session bus), checked from outside with
// Debian's secret-tool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>

#include "context/app_identity.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/credential_store.h"
#include "tests/runtime/local/command_output.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

const std::string kService(kAppIdentifier);


std::string tool_lookup() {
    return command_output("secret-tool lookup service " + kService + " username credential-encryption-key-v1");
}

void tool_store(const std::string& secret) {
    command_output("printf '%s' '" + secret + "' | secret-tool store --label='other client' service " + kService +
        " username credential-encryption-key-v1");
}

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(delete_credential_key(kService).ok()); }
    void TearDown() override { (void)delete_credential_key(kService); }
    void add_data(const fs::path& relative) {
        fs::create_directories((data_ / relative).parent_path());
        std::ofstream(data_ / relative) << "x";
    }

    test_support::TempDir root_;
    fs::path data_ = root_.path() / "data";
};

TEST_F(CredentialStoreTest, FirstStartCreatesAKeyVisibleToOtherClients) {
    auto key = resolve_credential_key(data_, kService);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_TRUE(std::regex_match(key.value(), std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(tool_lookup(), key.value());
    auto again = resolve_credential_key(data_, kService);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), key.value());
}

TEST_F(CredentialStoreTest, ResolutionTable) {
    const std::string lower(64, 'b');
    const std::string upper = std::string(32, 'A') + std::string(32, '9');
    const std::string short_key(63, 'c');
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::vector<std::string> data;
        // Expected: the stored key returned, a new key, or an error text.
        enum { Stored, Created, Refused } outcome;
        std::string error;
        std::optional<std::string> stored_after;  // nullopt: "" (no entry) or a new key
    } cases[] = {
        {"valid key with data", lower, {"benchmark.json"}, Case::Stored, "", lower},
        {"upper-case key", upper, {}, Case::Stored, "", upper},
        {"short key, no data", short_key, {}, Case::Created, "", std::nullopt},
        {"short key with data", short_key, {"benchmark.json"}, Case::Refused,
         std::string(kCredentialKeyInvalidWithDataText), short_key},
        {"missing key with data", std::nullopt, {"benchmark.json"}, Case::Refused,
         std::string(kCredentialKeyMissingText), ""},
        {"missing key with a tls file", std::nullopt, {"secrets/tls/ca.pem"}, Case::Refused,
         std::string(kCredentialKeyMissingText), ""},
        {"tls path is a file", std::nullopt, {"secrets/tls"}, Case::Refused, "Not a directory (os error 20)", ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(delete_credential_key(kService).ok());
        fs::remove_all(data_);
        for (const auto& file : c.data) add_data(file);
        if (c.stored) tool_store(*c.stored);

        auto key = resolve_credential_key(data_, kService);
        const std::string after = tool_lookup();
        switch (c.outcome) {
            case Case::Stored:
                ASSERT_TRUE(key.ok()) << c.name << ": " << key.error();
                EXPECT_EQ(key.value(), *c.stored) << c.name;
                break;
            case Case::Created:
                ASSERT_TRUE(key.ok()) << c.name << ": " << key.error();
                EXPECT_TRUE(std::regex_match(key.value(), std::regex("[0-9a-f]{64}"))) << c.name;
                EXPECT_EQ(after, key.value()) << c.name;
                break;
            case Case::Refused:
                ASSERT_FALSE(key.ok()) << c.name;
                EXPECT_EQ(key.error(), c.error) << c.name;
                break;
        }
        if (c.stored_after) {
            EXPECT_EQ(after, *c.stored_after) << c.name;
        }
    }
}

TEST_F(CredentialStoreTest, DeleteIsIdempotent) {
    tool_store(std::string(64, 'd'));
    ASSERT_EQ(tool_lookup(), std::string(64, 'd'));
    EXPECT_TRUE(delete_credential_key(kService).ok());
    EXPECT_EQ(tool_lookup(), "");
    EXPECT_TRUE(delete_credential_key(kService).ok());

    auto entry = CredentialEntry::open(kService, kCredentialKeyUser);
    ASSERT_TRUE(entry.ok());
    auto created = create_credential_key(entry.value());
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(tool_lookup(), created.value());
    EXPECT_TRUE(delete_credential_entry(entry.value()).ok());
    auto gone = entry->get_secret();
    ASSERT_TRUE(gone.ok());
    EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace lumovane
