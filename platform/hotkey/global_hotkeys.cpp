/*
 * Runs one background thread that owns the X connection and serves callers through a queue. ask
 * starts the thread if needed, queues a request with a promise, writes a byte to a pipe and waits
 * for the answer; run polls the pipe and the connection, carries out requests and passes key
 * events to deliver. Lifecycle, queue and handler have separate mutexes, and the hotkey thread
 * holds none of them while it calls the handler.
 */
#include "platform/hotkey/global_hotkeys.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "platform/core/os_error.h"
#include "platform/hotkey/log_target.h"
#include "platform/hotkey/x11_key_grabs.h"
#include "platform/log/log.h"

namespace platform::hotkey {
namespace {

// Set on a hotkey thread to the object it serves: a request from its own
// handler would wait for itself.
thread_local const GlobalHotkeys* t_serving = nullptr;

// The pipe is non-blocking, so read fails once it is empty and the loop ends.
void drain(int fd) {
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

GlobalHotkeys::GlobalHotkeys() = default;

GlobalHotkeys::~GlobalHotkeys() {
    std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
    // A thread that stopped by itself is still joinable and must be joined, since destroying a
    // joinable std::thread terminates the program.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        stopping_ = true;
    }
    wake();
    thread_.join();
}

void GlobalHotkeys::set_handler(Handler handler) {
    // An empty handler is stored as null, which deliver takes as nothing to call.
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(handler_lock_);
    handler_ = std::move(shared);
}

Status GlobalHotkeys::register_combination(const Combination& combination) {
    return ask(Request{Request::Kind::grab, combination, {}});
}

Status GlobalHotkeys::unregister_combination(uint32_t id) {
    Combination combination;
    combination.id = id;
    return ask(Request{Request::Kind::ungrab, std::move(combination), {}});
}

Status GlobalHotkeys::ask(Request request) {
    // Checked before taking the lifecycle lock, which another caller may hold while waiting for
    // this very thread.
    if (t_serving == this) return make_error("global shortcuts cannot be changed from their own handler");
    std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
    // Without a thread nothing is registered, so an ungrab need not start one.
    if (request.kind == Request::Kind::ungrab && !thread_.joinable())
        return make_error("no global shortcut with the identifier " + std::to_string(request.combination.id) +
                          " is registered");
    TRY_STATUS(ensure_running());
    std::future<Status> answer = request.answer.get_future();
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        // The thread sets ended_ and takes the last requests under this same lock, so a request is
        // either refused here or answered there, and the wait below ends.
        if (ended_) return make_error("the global shortcut thread has stopped");
        queue_.push_back(std::move(request));
    }
    wake();
    return answer.get();
}

Status GlobalHotkeys::ensure_running() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(queue_lock_);
            if (!ended_) return {};
        }
        // The thread stopped by itself and must be joined before thread_ is assigned again. Its
        // grabs are gone, and the new thread starts with none.
        thread_.join();
    }
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return make_error("no X display for global shortcuts: DISPLAY is not set");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return make_error("cannot create the wake-up pipe of the global shortcut thread: " +
                          os_error_text(errno));
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        stopping_ = false;
        ended_ = false;
    }
    std::promise<Status> opened;
    std::future<Status> result = opened.get_future();
    try {
        thread_ = std::thread(&GlobalHotkeys::run, this, std::string(display), std::move(opened));
    } catch (const std::system_error& error) {
        return make_error(std::string("cannot start the global shortcut thread: ") + error.what());
    }
    // Waits until the X connection is open or has failed, so that failure reaches the caller.
    Status status = result.get();
    if (!status) {
        // The thread has ended after reporting; a later registration tries again.
        thread_.join();
        wake_read_.reset();
        wake_write_.reset();
    }
    return status;
}

void GlobalHotkeys::wake() {
    char byte = 1;
    // A full pipe already holds a wake-up; nothing else can fail here.
    while (write(wake_write_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
}

void GlobalHotkeys::run(std::string display_name, std::promise<Status> opened) {
    pthread_setname_np(pthread_self(), "global-hotkeys");
    t_serving = this;
    auto keys = X11KeyGrabs::open(display_name);
    if (!keys) {
        {
            std::lock_guard<std::mutex> lock(queue_lock_);
            ended_ = true;
        }
        opened.set_value(std::move(keys).take_error());
        return;
    }
    std::unique_ptr<X11KeyGrabs> grabs = std::move(keys).value();
    opened.set_value({});

    auto emit = [this](uint32_t id, KeyState state) { deliver(id, state); };
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {grabs->connection_fd(), POLLIN, 0}};
    for (;;) {
        std::deque<Request> requests;
        bool stop;
        {
            std::lock_guard<std::mutex> lock(queue_lock_);
            requests.swap(queue_);
            stop = stopping_;
        }
        for (Request& request : requests) {
            request.answer.set_value(request.kind == Request::Kind::grab ? grabs->grab(request.combination)
                                                                         : grabs->ungrab(request.combination.id));
        }
        // Tested after the requests, so those taken together with the stop flag are still
        // answered.
        if (stop) break;
        // Requests wait for replies, which can queue events inside Xlib
        // where poll would not see them.
        grabs->dispatch(emit);
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            log::error(kLogTarget, "global shortcut thread stops: poll failed: " + os_error_text(errno));
            break;
        }
        // Drained before the queue is taken at the top of the loop; in the reverse order a wake-up
        // could be swallowed and its request left waiting. X events need no check here, as each
        // pass calls dispatch.
        if (fds[0].revents & POLLIN) drain(wake_read_.get());
    }
    // Closing the connection releases every grab.
    grabs.reset();
    // Requests queued after the last pass get an error; a promise destroyed unanswered would make
    // the caller's get() throw.
    std::deque<Request> late;
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        ended_ = true;
        late.swap(queue_);
    }
    for (Request& request : late) request.answer.set_value(make_error("the global shortcut thread has stopped"));
}

void GlobalHotkeys::deliver(uint32_t id, KeyState state) {
    // The copy keeps the handler alive during the call even if set_handler replaces it meanwhile.
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard<std::mutex> lock(handler_lock_);
        handler = handler_;
    }
    if (!handler) return;
    // An exception leaving the thread function would terminate the program.
    try {
        (*handler)(id, state);
    } catch (const std::exception& error) {
        log::error(kLogTarget, std::string("global shortcut handler failed: ") + error.what());
    } catch (...) {
        log::error(kLogTarget, "global shortcut handler failed with an unknown exception");
    }
}

}  // namespace platform::hotkey
