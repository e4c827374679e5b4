#pragma once
// The capabilities the shell grants its runtimes at run time, once it knows
// the local runtime's port or the remote server's origin. They are handed
// to the access policy as they are.

#include <cstdint>
#include <functional>
#include <string_view>

#include "context/access_policy.h"
#include "platform/core/result.h"

namespace lumovane {

// The access policy's addition of a capability, as the runtimes reach it.
using CapabilityAdder = std::function<platform::Status(const Capability& capability)>;

inline constexpr std::string_view kRemoteRuntimeCapabilityId = "remote-runtime";

// The local runtime at `port`: the desktop bridge commands for the main window.
Capability local_runtime_capability(uint16_t port);
// A local runtime at `port` that asked for credential recovery: the data reset.
Capability credential_recovery_capability(uint16_t port);
// The remote server at `origin` (a validated bare origin): the minimal bridge commands.
Capability remote_runtime_capability(std::string_view origin);

}  // namespace lumovane
