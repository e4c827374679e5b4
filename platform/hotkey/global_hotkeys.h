#pragma once
// System-wide key combinations on X11 (also under XWayland): register and
// unregister combinations, and one handler told of every press and release.
//
// A background thread owns a private X connection; it starts at the first
// registration and stops when the object is destroyed. Registering and
// unregistering block the caller until that thread has answered.
//
// The handler runs on the hotkey thread. It must return promptly and must not
// wait for the main thread (the main thread may itself be waiting in
// register_combination): post window work to the main thread instead.
// Registering or unregistering on the same object from the handler fails
// (it would wait for itself); destroying the object there is not allowed.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/hotkey/combination.h"

namespace platform::hotkey {

class GlobalHotkeys {
public:
    using Handler = std::function<void(uint32_t id, KeyState state)>;

    GlobalHotkeys();
    // Releases every grab and joins the hotkey thread.
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys&) = delete;
    GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

    // Replaces the handler; callable from any thread, also from the handler.
    void set_handler(Handler handler);

    // Fails with a descriptive text when there is no X display, the key is
    // unknown or not on the keyboard, the identifier or the combination is
    // already registered here, or another X client holds the combination.
    Status register_combination(const Combination& combination);
    // Fails when nothing is registered under the identifier.
    Status unregister_combination(uint32_t id);

private:
    struct Request {
        enum class Kind { grab, ungrab } kind;
        Combination combination;  // grab: the combination; ungrab: its id
        std::promise<Status> answer;
    };

    Status ask(Request request);
    Status ensure_running();
    void wake();
    void run(std::string display_name, std::promise<Status> opened);
    void deliver(uint32_t id, KeyState state);

    // Serializes callers: the thread's start and stop and one request at a
    // time. The hotkey thread never takes it.
    std::mutex lifecycle_lock_;
    std::thread thread_;
    UniqueFd wake_read_;
    UniqueFd wake_write_;

    std::mutex queue_lock_;
    std::deque<Request> queue_;  // under queue_lock_
    bool stopping_ = false;      // under queue_lock_: asked to stop
    bool ended_ = false;         // under queue_lock_: the thread takes no more requests

    std::mutex handler_lock_;
    std::shared_ptr<const Handler> handler_;  // under handler_lock_
};

}  // namespace platform::hotkey
