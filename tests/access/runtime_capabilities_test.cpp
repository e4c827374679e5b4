/*
 * Pins down the capabilities that give runtime pages access to desktop commands, then checks that
 * the built-in policy accepts them. The local and recovery builders take a port and the remote one
 * takes an origin; each returns a complete record that the first test compares field by field. The
 * second test hands such records to an AccessPolicy, which catches names and patterns that equal
 * the expected text yet would be rejected on registration.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/access/runtime_capabilities.h"

namespace lumovane {
namespace {

using Strings = std::vector<std::string>;

// Lists are compared as vectors, so order counts as well as content. A permission added to or
// dropped from a builder has to be changed here too.
TEST(RuntimeCapabilities, ExactRecords) {
    const Strings local_permissions = {"core:default",
                                       "core:window:allow-start-dragging",
                                       "autostart:allow-disable",
                                       "autostart:allow-enable",
                                       "autostart:allow-is-enabled",
                                       "clipboard-manager:allow-write-text",
                                       "allow-desktop-workspace-actionable",
                                       "desktop-notification",
                                       "desktop-update",
                                       "desktop-runtime-profile",
                                       "desktop-shell"};
    // A remote page gets less than a local one: no autostart, clipboard or workspace permission,
    // and core:app:default with core:window:default in place of core:default.
    const Strings remote_permissions = {"core:app:default",       "core:window:default",
                                        "core:window:allow-start-dragging", "desktop-notification",
                                        "desktop-update",         "desktop-runtime-profile",
                                        "desktop-shell"};
    struct {
        Capability actual;
        const char* identifier;
        const char* description;
        Strings urls;
        Strings permissions;
    } cases[] = {
        {local_runtime_capability(51883), "local-runtime-51883",
         "Allow the selected local desktop runtime origin to use desktop bridge commands",
         {"http://127.0.0.1:51883", "http://127.0.0.1:51883/*", "http://localhost:51883", "http://localhost:51883/*"},
         local_permissions},
        {credential_recovery_capability(4000), "credential-recovery-4000",
         "Allow a token-verified credential recovery runtime to reset local data",
         {"http://127.0.0.1:4000", "http://127.0.0.1:4000/*", "http://localhost:4000", "http://localhost:4000/*"},
         {"desktop-credential-recovery"}},
        {remote_runtime_capability("https://lab.example.com:8443"), "remote-runtime",
         "Allow configured Remote Runtime origins to use minimal desktop bridge commands",
         {"https://lab.example.com:8443", "https://lab.example.com:8443/*"}, remote_permissions},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const Capability& capability = c.actual;
        EXPECT_EQ(capability.identifier, c.identifier);
        EXPECT_EQ(capability.description, c.description);
        // False even for the local runtime, whose pages are named by their http addresses in urls.
        EXPECT_FALSE(capability.local);
        EXPECT_EQ(capability.urls, c.urls);
        // The grant names the main window alone, so a page in a window with another label is not
        // covered by this list.
        EXPECT_EQ(capability.windows, Strings{"main"});
        EXPECT_TRUE(capability.webviews.empty());
        EXPECT_EQ(capability.permissions, c.permissions);
        // The field must be unset, which is different from holding an empty list.
        EXPECT_FALSE(capability.platforms.has_value());
    }
}

// Each run-time capability must be one the policy takes: a typo in a
// permission name or a pattern would otherwise surface only when a runtime
// starts, as a start-up failure.
TEST(RuntimeCapabilities, TheBuiltInPolicyTakesEach) {
    // Asserted before use because the loop dereferences the policy.
    auto policy = AccessPolicy::create_builtin({});
    ASSERT_TRUE(policy.ok()) << policy.error();
    // Ports 1 and 65535 are the ends of the usable range. All the records go into one policy, so
    // each must also be accepted beside those added before it.
    for (const Capability& capability :
         {local_runtime_capability(1), local_runtime_capability(65535), credential_recovery_capability(51883),
          remote_runtime_capability("https://lab.example.com:8443"), remote_runtime_capability("http://10.0.0.5")}) {
        auto added = (*policy)->add_capability(capability);
        EXPECT_TRUE(added.ok()) << capability.identifier << ": " << added.error();
    }
}

}  // namespace
}  // namespace lumovane
