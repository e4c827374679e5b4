#include "src/window/startup_failure_text.h"

#include <stdexcept>

#include "src/runtime/credentials/credential_key.h"

namespace lumovane {

bool is_credential_key_failure(const platform::Error& failure) { return failure.is(CredentialFailure::key_unusable); }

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
