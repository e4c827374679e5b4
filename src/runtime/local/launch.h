#pragma once
// The pieces of a local runtime start attempt below the AppState level:
// the port rule, the data-directory lock, the child's environment and the
// process start itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/process/child_process.h"

namespace lumovane {

// Inherited names the runtime must never see, and the ones it is given.
extern const std::vector<std::string_view> kLocalRuntimeRemovedEnvironment;

struct LocalRuntimeEnvironmentValues {
    uint16_t port = 0;
    std::string release_version;
    std::string data_dir;
    std::string startup_token;
    std::string startup_id;
    uint32_t parent_pid = 0;
};

// The 13 names set for the runtime, in their fixed order, as NAME=value.
std::vector<std::string> local_runtime_set_environment(const LocalRuntimeEnvironmentValues& values);
// `inherited` (NAME=value entries) minus the removed names and the set ones,
// then the set ones.
std::vector<std::string> local_runtime_environment(const std::vector<std::string>& inherited,
                                                   const LocalRuntimeEnvironmentValues& values);
std::vector<std::string> current_environment();

// Binds a listener on 127.0.0.1 at the port (0: one the system assigns) and
// gives the port it got; the listener is closed again at once.
using LoopbackPortProbe = std::function<platform::Result<uint16_t>(uint16_t port)>;
platform::Result<uint16_t> probe_loopback_port(uint16_t port);

// The port the runtime had the last time (`remembered`) when it can be
// bound, else the preferred one (0: none) when that can, else one the system
// assigns. Web storage is kept per origin, port included: keeping the port
// keeps what the runtime's pages stored, also once the preferred port comes
// free again. Only the last probe's error is returned.
platform::Result<uint16_t> choose_local_runtime_port(uint16_t preferred,
                                                     std::optional<uint16_t> remembered = std::nullopt,
                                                     const LoopbackPortProbe& probe = probe_loopback_port);

// The shell's own record of the runtime's last port, in the data directory.
inline constexpr std::string_view kLocalRuntimePortFileName = ".desktop-runtime-port";
// The port in the record's text (decimal, one optional line feed), or none.
std::optional<uint16_t> parse_remembered_local_runtime_port(std::string_view text);
// The recorded port; none when the record is missing or unusable.
std::optional<uint16_t> read_remembered_local_runtime_port(const std::filesystem::path& data_dir);
// Replaces the record (mode 0600) unless it holds this port already.
platform::Status remember_local_runtime_port(const std::filesystem::path& data_dir, uint16_t port);

// Opens (creating, never truncating) and exclusively flocks the lock file,
// trying every 50 ms until `limit` has passed.
platform::Result<platform::UniqueFd> lock_runtime_data_dir(
    const std::filesystem::path& lock_file,
    std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// The build's release version for the runtime ("v1.5.0"), or the package
// version when that is empty.
std::string local_runtime_release_version();

struct LocalRuntimeProcess {
    platform::process::ChildProcess child;
    platform::UniqueFd stdin_pipe;   // write end
    platform::UniqueFd stdout_pipe;  // read end
    platform::UniqueFd stderr_pipe;  // read end
};

// Starts `program` with the one argument "start" in `working_dir`, with
// `environment`, three new pipes as its standard streams and `lock_fd` as
// its only other descriptor, leading a new process group. Signal
// dispositions and mask are reset in the child. The error is the system's
// text.
platform::Result<LocalRuntimeProcess> launch_local_runtime_process(const std::filesystem::path& program,
                                                                   const std::filesystem::path& working_dir,
                                                                   const std::vector<std::string>& environment,
                                                                   int lock_fd);

}  // namespace lumovane
