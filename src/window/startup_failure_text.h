#pragma once
// What the start-up failure road reads from a failure: whether it offers the
// credential reset, what the page advises, and the text of a caught
// exception. Pure, so they can be
// tested without a display.

#include <exception>
#include <string>

#include "platform/core/result.h"
#include "src/shell_pages/startup_failure_page.h"

namespace lumovane {

// Whether a failure is one of the two credential-key failures that offer the
// reset: decided by its kind, whatever other text looks like it.
bool is_credential_key_failure(const platform::Error& failure);

// What the failure page advises for a failure, decided by the error's kind
// (whatever its text says), and the folder the advice is about.
struct StartupFailureAdvice {
    StartupErrorAdvice advice = StartupErrorAdvice::OpenAgain;
    std::string folder;  // MakeFolderWritable: the data folder, full path

    friend bool operator==(const StartupFailureAdvice&, const StartupFailureAdvice&) = default;
};
StartupFailureAdvice startup_failure_advice(const platform::Error& failure);

// The text of a caught exception, for "panic during ..." messages.
std::string startup_failure_panic_text(const std::exception_ptr& failure);

}  // namespace lumovane
