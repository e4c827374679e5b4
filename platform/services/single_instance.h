#pragma once
// Single instance over the D-Bus session bus.
//
// The first process to own the bus name serves a method through which later
// launches hand over their argument list and working directory. Ownership is
// decided by the bus daemon (RequestName without queueing), so of two
// simultaneous launches exactly one becomes the primary. The object is
// exported before the name is requested: a launch that sees the name owned
// can always reach the method.
//
// Threads: the primary serves the method on a thread of its own, with its
// own GMainContext. The second-launch handler runs on that thread, never on
// the main thread; window work it causes must be posted to the main thread.
// The handler may block (for example until the main thread has shown a
// window): the caller of the method has already been answered.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/instance_hand_over.h"

namespace platform::services {

// Receives a later launch's argument list (program path first) and working
// directory ("" when the caller could not determine it).
using SecondLaunchHandler = std::function<void(std::vector<std::string> arguments, std::string working_directory)>;

// What the primary takes from a later launch. A hand-over larger than
// max_bytes is refused before anything of it is unpacked: the caller gets
// an error reply at once, the handler is not called and on_refused is told
// its size (on the service thread).
struct SecondLaunchLimits {
    // Of the argument list and working directory together, as sent on the
    // bus; 0: no limit.
    std::size_t max_bytes = 0;
    std::function<void(std::size_t bytes)> on_refused;
};

enum class InstanceRole {
    Primary,       // this process owns the name and serves the method
    SecondLaunch,  // another process owns it; the arguments were handed over
    Unguarded,     // no session bus, or the name could not be requested
};

class SingleInstance;

struct InstanceClaim {
    InstanceRole role = InstanceRole::Unguarded;
    // Held by the primary for as long as it keeps the name.
    std::unique_ptr<SingleInstance> guard;
    // SecondLaunch: the primary's reason when it refused the hand-over.
    std::optional<std::string> refusal;
};

// Claims the name. For a second launch the hand-over call has completed (or
// failed) when this returns (the call is hand_over's), and the caller should
// exit: with code 0, unless the primary refused the launch. Nothing is
// reported for Unguarded.
InstanceClaim claim_single_instance(const SingleInstanceNames& names, const std::vector<std::string>& arguments,
                                    SecondLaunchHandler handler, SecondLaunchLimits limits = {});

class SingleInstance {
public:
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Gives the name up and stops serving, synchronously, so that a program
    // exec'd right after (a restart) becomes the primary instead of handing
    // over to this dying process. Safe to call more than once and from any
    // thread, the handler's own included.
    void release();

    struct State;
    explicit SingleInstance(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::services
