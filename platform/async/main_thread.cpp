/*
 * Hands closures from any thread to the thread that runs the default GMainContext. post() queues
 * under the mutex and attaches an idle source if none is pending; drain() then takes the whole
 * queue and runs it in order. Three posts before the loop turns thus cost one source and one
 * batch.
 */
#include "platform/async/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/async/catching.h"
#include "platform/core/glib_ptr.h"

namespace platform::async {
namespace {

// One queue drained by one idle source: cheaper than a source per closure
// and it keeps posting order.
struct Dispatcher {
    std::mutex mutex;
    std::deque<UniqueFunction> queue;
    bool accepting = false;
    bool scheduled = false;
    // Atomic so that the thread checks need no lock; the mutex guards the other fields.
    std::atomic<std::thread::id> owner{};
};

Dispatcher& dispatcher() {
    static Dispatcher* d = new Dispatcher();  // outlives every thread that posts
    return *d;
}

gboolean drain(gpointer) {
    auto& d = dispatcher();
    std::deque<UniqueFunction> batch;
    {
        std::lock_guard lock(d.mutex);
        // Swapping the queue out lets closures call post() without deadlock. With the flag cleared
        // under the same lock, such a post attaches a new source and runs in a later batch.
        batch.swap(d.queue);
        d.scheduled = false;
    }
    for (auto& fn : batch)
        run_logging_failure(fn, "main-thread task failed", "main-thread task failed: unknown exception");
    return G_SOURCE_REMOVE;
}

}  // namespace

void MainThread::attach() {
    auto& d = dispatcher();
    std::lock_guard lock(d.mutex);
    d.owner.store(std::this_thread::get_id());
    d.accepting = true;
}

// The owner mark stays, so is_current() still holds on this thread afterwards.
void MainThread::detach() {
    auto& d = dispatcher();
    std::deque<UniqueFunction> dropped;
    {
        std::lock_guard lock(d.mutex);
        d.accepting = false;
        dropped.swap(d.queue);
    }
    // Destroying the closures outside the lock fails their waiters' promises.
    dropped.clear();
}

bool MainThread::is_current() {
    auto& d = dispatcher();
    return d.owner.load() == std::this_thread::get_id();
}

bool MainThread::is_current_or_unmarked() {
    const std::thread::id owner = dispatcher().owner.load();
    return owner == std::thread::id() || owner == std::this_thread::get_id();
}

bool MainThread::is_attached() {
    auto& d = dispatcher();
    std::lock_guard lock(d.mutex);
    return d.accepting;
}

bool MainThread::post(UniqueFunction fn) {
    auto& d = dispatcher();
    bool schedule = false;
    {
        std::lock_guard lock(d.mutex);
        if (!d.accepting) return false;
        d.queue.push_back(std::move(fn));
        if (!d.scheduled) {
            d.scheduled = true;
            schedule = true;
        }
    }
    if (schedule) {
        const GSourcePtr source(g_idle_source_new());
        // Idle sources start at a lower priority, which would let other default-priority sources
        // hold the queue back.
        g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
        g_source_set_callback(source.get(), drain, nullptr, nullptr);
        g_source_set_static_name(source.get(), "platform-main-thread");
        g_source_attach(source.get(), nullptr);
    }
    return true;
}

}  // namespace platform::async
