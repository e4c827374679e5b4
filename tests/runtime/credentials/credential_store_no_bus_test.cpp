// Without a Secret Service on the bus the store's own error reaches the caller.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "src/runtime/credentials/credential_key.h"

namespace lumovane {
namespace {

TEST(CredentialStoreNoBusTest, StoreErrorPassesThrough) {
    // A bus address that leads nowhere: libsecret cannot reach any service.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumovane-test-bus", 1);
    auto key = resolve_credential_key("/nonexistent/lumovane-data", "com.lumovane.desktop");
    ASSERT_FALSE(key.ok());
    // GDBus's own text for the failed connection, unchanged.
    EXPECT_EQ(key.error(), "Could not connect: No such file or directory");
    auto deleted = delete_credential_key("com.lumovane.desktop");
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), key.error());
}

}  // namespace
}  // namespace lumovane
