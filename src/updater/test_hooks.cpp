#include "src/updater/test_hooks.h"

#include <cstdlib>
#include <string_view>

namespace lumovane {

UpdaterTestHooks read_updater_test_hooks(const std::function<const char*(const char*)>& environment) {
    UpdaterTestHooks hooks;
    if (const char* script = environment("LUMOVANE_TEST_UPDATE_WINDOW_SCRIPT")) hooks.update_window_script = script;
    if (const char* gate = environment("LUMOVANE_TEST_UPDATE_SWAP_GATE"); gate != nullptr && *gate != '\0')
        hooks.swap_gate_file = gate;
    const char* crash = environment("LUMOVANE_TEST_CRASH_BEFORE_UPDATE_SWAP");
    hooks.crash_before_swap = crash != nullptr && std::string_view(crash) == "1";
    return hooks;
}

const UpdaterTestHooks& updater_test_hooks() {
    static const UpdaterTestHooks hooks = read_updater_test_hooks([](const char* name) { return std::getenv(name); });
    return hooks;
}

}  // namespace lumovane
