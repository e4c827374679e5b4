/*
 * Checks how a failed start is classified and worded: whether it counts as a credential key
 * failure, which advice and folder it leads to, and what text a thrown value yields. The first two
 * groups build errors by hand, with and without a failure kind, and show that the message alone
 * decides nothing. The last group really throws, because the text is taken from the exception
 * being handled. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "platform/core/os_error.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/runtime/local/start_failure.h"
#include "src/window/startup_failure_text.h"

namespace lumovane {
namespace {

TEST(CredentialFailureClassification, ByKindOnly) {
    std::string missing(kCredentialKeyMissingText);
    std::string invalid(kCredentialKeyInvalidWithDataText);
    // The sizes pin both texts: an edit that changes either length fails here until the number is
    // changed with it.
    EXPECT_EQ(missing.size(), 71u);
    EXPECT_EQ(invalid.size(), 106u);
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, missing)));
    EXPECT_TRUE(is_credential_key_failure(platform::make_error(CredentialFailure::key_unusable, invalid)));
    // The same words without the kind (for example a server's text) offer no reset.
    for (const std::string& text : {missing, invalid, "error: " + missing, std::string()})
        EXPECT_FALSE(is_credential_key_failure(platform::make_error(text))) << text;
}

// The page's advice follows the error's kind, never its words: the same
// texts without the kind (a runtime's output quoting them, say) get the
// generic advice, and a folder is named only when the error carries one.
TEST(StartupFailureAdviceChoice, ByKindOnly) {
    using A = StartupErrorAdvice;
    // A detail line follows the fixed text after a newline, so these rows also cover messages that
    // are longer than the constant.
    const std::string missing = std::string(kCredentialStoreMissingText) + "\nThe name is not activatable";
    const std::string no_keyring = std::string(kCredentialStoreWithoutKeyringText) + "\nNo such object path";
    const std::string locked(kCredentialStoreLockedText);
    const std::string read_only = platform::os_error_text(EROFS);
    const std::string data = "/home/u/.local/share/com.lumovane.desktop";
    // A folder is expected back only for data_dir_unwritable with a non-empty entry in the third
    // argument: {data} gives MakeFolderWritable and that path, while no entry or {""} falls back
    // to OpenAgain. The port_claimed row carries the same path and still expects an empty folder.
    const struct {
        const char* name;
        platform::Error failure;
        StartupFailureAdvice advice;
    } cases[] = {
        {"no keyring service", platform::make_error(CredentialStoreFailure::no_service, missing),
         {A::StartKeyringService, ""}},
        {"no keyring yet", platform::make_error(CredentialStoreFailure::no_keyring, no_keyring), {A::CreateKeyring, ""}},
        {"locked keyring", platform::make_error(CredentialStoreFailure::locked, locked), {A::UnlockKeyring, ""}},
        {"locked, no key stored yet",
         platform::make_error(CredentialStoreFailure::locked, "Cannot create an item in a locked collection"),
         {A::UnlockKeyring, ""}},
        {"unwritable data folder", platform::make_error(LocalStartFailure::data_dir_unwritable, read_only, {data}),
         {A::MakeFolderWritable, data}},
        {"unwritable, no folder named", platform::make_error(LocalStartFailure::data_dir_unwritable, read_only),
         {A::OpenAgain, ""}},
        {"unwritable, empty folder", platform::make_error(LocalStartFailure::data_dir_unwritable, read_only, {""}),
         {A::OpenAgain, ""}},
        {"store text without its kind", platform::make_error(missing), {A::OpenAgain, ""}},
        {"locked text without its kind", platform::make_error(locked), {A::OpenAgain, ""}},
        {"bare os error", platform::os_error(EROFS), {A::OpenAgain, ""}},
        {"a claimed port", platform::make_error(LocalStartFailure::port_claimed, "claimed", {data}), {A::OpenAgain, ""}},
        {"the key failure", platform::make_error(CredentialFailure::key_unusable, std::string(kCredentialKeyMissingText)),
         {A::OpenAgain, ""}},
        {"no store failure", platform::make_error(CredentialStoreFailure::none, missing), {A::OpenAgain, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StartupFailureAdvice advice = startup_failure_advice(c.failure);
        // Compared as integers, so a mismatch prints as two plain numbers next to the row's name.
        EXPECT_EQ(static_cast<int>(advice.advice), static_cast<int>(c.advice.advice));
        EXPECT_EQ(advice.folder, c.advice.folder);
    }
}

TEST(PanicText, ExceptionKinds) {
    auto text_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // Must be called inside the handler: std::current_exception() is null once no
            // exception is being handled.
            return startup_failure_panic_text(std::current_exception());
        }
        // Reached only if thrower returns normally. It has to be a std::string because both
        // returns must deduce the same type.
        return std::string("not thrown");
    };
    EXPECT_EQ(text_of([] { throw std::runtime_error("boom"); }), "boom");
    // A thrown string literal decays to const char*, so this case is separate from the std::string
    // one below.
    EXPECT_EQ(text_of([] { throw "static text"; }), "static text");
    EXPECT_EQ(text_of([] { throw std::string("owned"); }), "owned");
    // An int is neither an exception nor text, so a fixed phrase is expected and the 42 does not
    // appear in it.
    EXPECT_EQ(text_of([] { throw 42; }), "unknown panic payload");
}

}  // namespace
}  // namespace lumovane
