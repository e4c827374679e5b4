#include "platform/async/serial_queue.h"

#include <deque>
#include <mutex>

#include "platform/async/catching.h"

namespace platform::async {

struct SerialQueue::State {
    explicit State(Runtime& r) : runtime(r) {}
    Runtime& runtime;
    std::mutex mutex;
    std::deque<UniqueFunction> jobs;
    // Whether a drain is posted or running; only it pops jobs.
    bool draining = false;
};

namespace {

void run_guarded(UniqueFunction& job) {
    run_logging_failure(job, "queued job failed", "queued job failed: unknown exception");
}

}  // namespace

SerialQueue::SerialQueue(Runtime& runtime) : state_(std::make_shared<State>(runtime)) {}

SerialQueue::~SerialQueue() = default;

bool SerialQueue::post(UniqueFunction job) {
    std::shared_ptr<State> state = state_;
    {
        std::lock_guard lock(state->mutex);
        state->jobs.push_back(std::move(job));
        if (state->draining) return true;
        state->draining = true;
    }
    // One drain at a time runs the jobs in order; it ends when the queue is
    // empty, so an idle queue holds no worker.
    bool posted = state->runtime.post_blocking([state] {
        for (;;) {
            UniqueFunction next;
            {
                std::lock_guard lock(state->mutex);
                if (state->jobs.empty()) {
                    state->draining = false;
                    return;
                }
                next = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            run_guarded(next);
        }
    });
    if (posted) return true;
    std::deque<UniqueFunction> dropped;
    {
        std::lock_guard lock(state->mutex);
        dropped.swap(state->jobs);
        state->draining = false;
    }
    return false;
}

}  // namespace platform::async
