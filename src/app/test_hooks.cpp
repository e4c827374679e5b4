/*
 * Turns environment variables into typed hooks, treating a malformed number like an unset one so
 * that the start keeps its normal behaviour. The lookup is passed in, which lets a caller supply
 * an invented environment, while app_test_hooks() reads the real one once. It compiles only with
 * LUMOVANE_TEST_HOOKS defined, since the header declares nothing otherwise.
 */
#include "src/app/test_hooks.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumovane {
namespace {

std::optional<long> positive_number(const char* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    long number = std::strtol(text, &end, 10);
    // The first test catches text without digits, the second trailing characters: "250" passes,
    // "250ms" does not.
    if (end == text || *end != '\0' || number <= 0) return std::nullopt;
    return number;
}

std::optional<std::chrono::milliseconds> positive_milliseconds(const char* text) {
    auto ms = positive_number(text);
    if (!ms) return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

// Splits at the first comma, so "1500,300" gives 1500 ms and 300 ms. "1,2,3" is rejected because
// "2,3" is no whole number. One bad half discards both.
std::optional<LocalRuntimeStopLimits> stop_limits(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return std::nullopt;
    auto graceful = positive_milliseconds(std::string(text, comma).c_str());
    auto after_terminate = positive_milliseconds(comma + 1);
    if (!graceful || !after_terminate) return std::nullopt;
    return LocalRuntimeStopLimits{*graceful, *after_terminate};
}

std::optional<uint16_t> port_number(const char* text) {
    auto number = positive_number(text);
    // The upper bound must precede the cast, which would wrap 65536 to 0.
    if (!number || *number > 65535) return std::nullopt;
    return static_cast<uint16_t>(*number);
}

}  // namespace

AppTestHooks read_app_test_hooks(const std::function<const char*(const char*)>& environment) {
    AppTestHooks hooks;
    hooks.ready_deadline = positive_milliseconds(environment("LUMOVANE_TEST_READY_DEADLINE_MS"));
    hooks.stop_limits = stop_limits(environment("LUMOVANE_TEST_STOP_LIMITS_MS"));
    hooks.console_messages_to_stdout = environment("LUMOVANE_TEST_CONSOLE_TO_STDOUT") != nullptr;
    hooks.any_port = environment("LUMOVANE_TEST_ANY_PORT") != nullptr;
    hooks.preferred_port = port_number(environment("LUMOVANE_TEST_PREFERRED_PORT"));
    if (const char* gate = environment("LUMOVANE_TEST_SETUP_GATE")) hooks.setup_gate = gate;
    return hooks;
}

const AppTestHooks& app_test_hooks() {
    // Initialised once, even with concurrent first calls; later changes to the environment are not
    // seen.
    static const AppTestHooks hooks = read_app_test_hooks([](const char* name) { return std::getenv(name); });
    return hooks;
}

}  // namespace lumovane
