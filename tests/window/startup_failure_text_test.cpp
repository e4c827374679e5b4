#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "src/runtime/credentials/credential_key.h"
#include "src/window/startup_failure_text.h"

namespace lumovane {
namespace {

TEST(CredentialFailureClassification, ByKindOnly) {
    std::string missing(kCredentialKeyMissingText);
    std::string invalid(kCredentialKeyInvalidWithDataText);
    EXPECT_EQ(missing.size(), 71u);
    EXPECT_EQ(invalid.size(), 106u);
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, missing)));
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, invalid)));
    // The same words without the kind (for example a server's text) offer no reset.
    for (const std::string& text : {missing, invalid, "error: " + missing, std::string()})
        EXPECT_FALSE(is_credential_key_failure(platform::make_error(text))) << text;
}

TEST(PanicText, ExceptionKinds) {
    auto text_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return startup_failure_panic_text(std::current_exception());
        }
        return std::string("not thrown");
    };
    EXPECT_EQ(text_of([] { throw std::runtime_error("boom"); }), "boom");
    EXPECT_EQ(text_of([] { throw "static text"; }), "static text");
    EXPECT_EQ(text_of([] { throw std::string("owned"); }), "owned");
    EXPECT_EQ(text_of([] { throw 42; }), "unknown panic payload");
}

}  // namespace
}  // namespace lumovane
