#pragma once
// Jobs that must run one at a time and in the order they were queued (the
// presses of one key, say), on the run time's blocking pool. A queue holds
// no thread while it is empty; a job may wait, since only the jobs queued
// behind it wait for it.

#include <memory>

#include "platform/async/runtime.h"
#include "platform/async/unique_function.h"

namespace platform::async {

class SerialQueue {
public:
    explicit SerialQueue(Runtime& runtime = Runtime::shared());
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    // Jobs already queued still run; the queue's state lives until they have.
    ~SerialQueue();

    // Queues `job` behind every job queued before it. False when the run
    // time takes no more work (the job is dropped then).
    bool post(UniqueFunction job);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform::async
