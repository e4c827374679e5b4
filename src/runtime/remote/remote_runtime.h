#pragma once
// The remote runtime: the readiness probe that asks a configured server
// whether it can serve this desktop, and the decision of what the main
// window opens at a remote start (the server, or the recovery page when it
// is not ready), with the access-policy capability its origin is granted.
// Window, access policy and recovery context are reached through callbacks.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "context/shell_constants.h"
#include "platform/core/result.h"
#include "platform/url/url.h"
#include "src/access/runtime_capabilities.h"
#include "src/settings/runtime_config.h"

namespace lumovane {

inline constexpr std::string_view kRemoteReadyPath = "/__desktop/remote-ready";
inline constexpr std::chrono::milliseconds kRemoteReadyTimeout{5000};
inline constexpr std::size_t kRemoteReadyBodyLimit = 10 * 1024 * 1024;
inline constexpr long kRemoteReadyMaxRedirects = 10;

// The capabilities a remote runtime must offer, in the order they are checked.
inline constexpr std::string_view kRequiredRemoteCapabilities[] = {"connections", "benchmark", "pcap_analysis",
                                                                   "monitor"};

struct RemoteReadyPayload {
    bool ok = false;
    std::string runtime_mode;
    std::map<std::string, bool> capabilities;
};

// The strict reader of the settings file applied to the readiness answer;
// errors are the reader's texts with their position.
platform::Result<RemoteReadyPayload> read_remote_ready_payload(std::string_view body);
// Ready, mode "remote", then each required capability, in that order.
platform::Status check_remote_ready_payload(const RemoteReadyPayload& payload);

// One blocking GET of `base_url` + "/__desktop/remote-ready" (plain text
// concatenation) through platform::http, at most 5 s in all. Success means a ready remote runtime
// with every required capability; the error text says what is wrong.
platform::Status probe_remote_ready_url(std::string_view base_url);
platform::Status probe_remote_ready(const RemoteServer& server);

// ---- opening the remote runtime ----

// Validates the stored server and hands its `remote-runtime` capability to
// `add_capability`; either error is returned.
platform::Status add_remote_runtime_capability(const RemoteServer& server,
                                               const CapabilityAdder& add_capability);

struct RemoteOpenServices {
    CapabilityAdder add_capability;
    std::function<platform::Status(const RemoteServer&)> probe = probe_remote_ready;
    std::function<void(const RemoteServer&, std::string_view message)> store_recovery_context;
    // Builds the main window at the URL unless one exists already.
    std::function<platform::Status(const platform::url::Url&, MainWindowStart)> build_main_window;
};

// Grants the server's origin its capability, probes it, and builds the main
// window at the server's root when it is ready. Otherwise the probe's
// message goes to standard error and into the recovery context, and the
// window opens shown at the recovery page whatever `start` asked; the result
// is then that of building the window. An error means nothing was shown.
platform::Status open_remote_runtime(const RemoteServer& server, MainWindowStart start,
                                     const RemoteOpenServices& services);

}  // namespace lumovane
