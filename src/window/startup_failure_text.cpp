#include "src/window/startup_failure_text.h"

#include <stdexcept>

#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/credentials/credential_store.h"
#include "src/runtime/local/start_failure.h"

namespace lumovane {

bool is_credential_key_failure(const platform::Error& failure) { return failure.is(CredentialFailure::key_unusable); }

StartupFailureAdvice startup_failure_advice(const platform::Error& failure) {
    if (auto store = failure.kind_as<CredentialStoreFailure>()) {
        switch (*store) {
            case CredentialStoreFailure::no_service:
                return {StartupErrorAdvice::StartKeyringService, {}};
            case CredentialStoreFailure::no_keyring:
                return {StartupErrorAdvice::CreateKeyring, {}};
            case CredentialStoreFailure::locked:
                return {StartupErrorAdvice::UnlockKeyring, {}};
            case CredentialStoreFailure::none:
                break;
        }
    }
    // Only a folder the error names: without one the page would have none
    // to show.
    if (failure.is(LocalStartFailure::data_dir_unwritable) && !failure.parts.empty() && !failure.parts[0].empty())
        return {StartupErrorAdvice::MakeFolderWritable, failure.parts[0]};
    return {};
}

std::string startup_failure_panic_text(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text;
    } catch (const std::string& text) {
        return text;
    } catch (...) {
    }
    return "unknown panic payload";
}

}  // namespace lumovane
