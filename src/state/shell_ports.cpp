/*
 * Registers the central state and the ports on the platform's builder during construction, so a
 * null `ports` ends the process here and not at a later lookup.
 */
#include "src/state/shell_ports.h"

#include <cstdlib>
#include <utility>

#include "platform/core/stderr_line.h"
#include "src/state/app_state.h"

namespace lumovane {

ShellAppBuilder::ShellAppBuilder(platform::shell::AppConfig config, std::shared_ptr<ShellPorts> ports)
    : platform::shell::AppBuilder(std::move(config)) {
    if (!ports) {
        platform::write_stderr_line("fatal: the shell's application is built without its ports");
        std::abort();
    }
    manage<AppState>();
    manage<ShellPorts>(std::move(ports));
}

}  // namespace lumovane
