/*
 * Derives the names and paths by which separate launches and executables find each other, and
 * reports a launch that was turned down.
 */
#include "src/identity/launch_names.h"

#include <string>

#include "context/app_identity.h"
#include "platform/core/stderr_line.h"

namespace lumovane {

platform::services::SingleInstanceNames single_instance_names() {
    platform::services::SingleInstanceNames names;
    names.bus_name = std::string(kAppIdentifier) + ".SingleInstance";
    // Derived from the bus name, which must therefore be set first.
    names.object_path = platform::services::object_path_for_bus_name(names.bus_name);
    return names;
}

int report_refused_launch(std::string_view reason) {
    platform::write_stderr_line(std::string(kProductName) +
                                " is already running and refused this launch: " + std::string(reason));
    return kRefusedLaunchExitCode;
}

std::filesystem::path program_beside(const std::filesystem::path& executable, std::string_view name) {
    // The executable's own file name is dropped: "/opt/app/one" with "two" gives "/opt/app/two".
    return executable.parent_path() / std::string(name);
}

}  // namespace lumovane
