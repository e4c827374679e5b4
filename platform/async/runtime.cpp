/*
 * Runs jobs on two thread pools and delayed closures on a separate timer thread. The public calls
 * forward to Impl, where each pool has its own mutex, queue and workers, and the timers have
 * another mutex and a map ordered by due time. Timer closures run on the timer thread itself, so a
 * slow one delays those after it. Shutdown drops what has not started, waits for what is running
 * and makes later posts return false.
 */
#include "platform/async/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/async/catching.h"

namespace platform::async {

struct TimerHandle::State {
    std::atomic<int> phase{0};  // 0 pending, 1 started, 2 cancelled
};

// The exchange from 0 lets either this call or the timer thread win, not both. True means the
// closure will not run; false means it has started, was already cancelled, or the handle is empty.
// The closure and its captures stay in the map until the due time or shutdown.
bool TimerHandle::cancel() {
    if (!state_) return false;
    int expected = 0;
    return state_->phase.compare_exchange_strong(expected, 2);
}

bool TimerHandle::active() const { return state_ && state_->phase.load() == 0; }

namespace {

void name_thread(const std::string& name) {
    // Linux allows 15 characters and a terminator and rejects a longer name outright, so
    // "abcdefghijkl-timer" is set as "abcdefghijkl-ti".
    std::string shortened = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

void run_job(UniqueFunction& job) {
    // Jobs from submit() catch their own exceptions; plain posted jobs may not.
    run_logging_failure(job, "async job failed", "async job failed: unknown exception");
}

class WorkerPool {
public:
    // At least one thread is allowed, as a limit of zero would accept jobs that no worker could
    // run. With start_all false, threads start on demand in push().
    WorkerPool(std::string name, std::size_t max_threads, bool start_all)
        : name_(std::move(name)), max_threads_(std::max<std::size_t>(1, max_threads)) {
        if (start_all) {
            std::lock_guard lock(mutex_);
            while (threads_.size() < max_threads_) start_thread_locked();
        }
    }

    ~WorkerPool() { shutdown(); }

    bool push(UniqueFunction job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            queue_.push_back(std::move(job));
            // The pool grows only when no worker is waiting: the first push starts thread 0, and a
            // push made once that worker waits again reuses it.
            if (idle_ == 0 && threads_.size() < max_threads_) start_thread_locked();
        }
        cv_.notify_one();
        return true;
    }

    // Must not be called from one of the pool's own jobs, because it joins every worker. A
    // repeated call finds the thread list empty and returns at once.
    void shutdown() {
        std::deque<UniqueFunction> dropped;
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && threads_.empty()) return;
            stopping_ = true;
            dropped.swap(queue_);
            threads.swap(threads_);
        }
        cv_.notify_all();
        // Done outside the lock, since destroying a job can run continuations that call back into
        // the pool.
        dropped.clear();  // fails the futures of work that never ran
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }

    std::size_t max_threads() const { return max_threads_; }

private:
    // Needs mutex_ held. The new worker blocks on that mutex until the caller lets go.
    void start_thread_locked() {
        std::size_t index = threads_.size();
        threads_.emplace_back([this, index] { worker(index); });
    }

    void worker(std::size_t index) {
        name_thread(name_ + "-" + std::to_string(index));
        std::unique_lock lock(mutex_);
        for (;;) {
            // Counted under the mutex, so push() sees how many workers are in the wait below.
            ++idle_;
            cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --idle_;
            if (stopping_) return;
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_job(job);
            job = UniqueFunction();  // release captures before waiting again
            lock.lock();
        }
    }

    std::string name_;
    std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<UniqueFunction> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

struct Runtime::Impl {
    // With workers at 0 the task pool gets one thread per hardware thread but at least two, which
    // also covers hardware_concurrency() returning 0. The timer thread starts in the body, when
    // all the members it uses exist.
    explicit Impl(const Options& options)
        : tasks(options.thread_name + "-w",
                options.workers ? options.workers : std::max(2u, std::thread::hardware_concurrency()),
                true),
          blocking(options.thread_name + "-b", options.blocking_threads, false) {
        timer_thread = std::thread([this, name = options.thread_name + "-timer"] {
            name_thread(name);
            timer_loop();
        });
    }

    ~Impl() { shutdown(); }

    // The timer thread goes first, so no timer fires into a stopped pool. The task pool goes last
    // and still accepts posts from blocking jobs that are finishing.
    void shutdown() {
        {
            std::lock_guard lock(timer_mutex);
            timer_stopping = true;
            timers.clear();
        }
        timer_cv.notify_all();
        if (timer_thread.joinable()) timer_thread.join();
        blocking.shutdown();
        tasks.shutdown();
    }

    struct Timer {
        std::shared_ptr<TimerHandle::State> state;
        UniqueFunction fn;
    };

    void timer_loop() {
        std::unique_lock lock(timer_mutex);
        // Every wake-up starts over from the earliest timer. If the thread waits for one due in
        // 500 ms and another due in 100 ms is added, the notification makes it wait for the new
        // one instead.
        while (!timer_stopping) {
            if (timers.empty()) {
                timer_cv.wait(lock);
                continue;
            }
            auto first = timers.begin();
            if (std::chrono::steady_clock::now() < first->first) {
                timer_cv.wait_until(lock, first->first);
                continue;
            }
            Timer timer = std::move(first->second);
            timers.erase(first);
            // Unlocked so that the closure can itself call run_after().
            lock.unlock();
            int expected = 0;
            if (timer.state->phase.compare_exchange_strong(expected, 1)) run_job(timer.fn);
            timer.fn = UniqueFunction();  // its captures go before the lock is taken again
            lock.lock();
        }
    }

    WorkerPool tasks;
    WorkerPool blocking;
    std::mutex timer_mutex;
    std::condition_variable timer_cv;
    std::multimap<std::chrono::steady_clock::time_point, Timer> timers;
    bool timer_stopping = false;
    std::thread timer_thread;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() = default;

void Runtime::shutdown() { impl_->shutdown(); }

Runtime& Runtime::shared() {
    // Never deleted, so its threads are not joined at exit and the reference stays valid during
    // static destruction.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

bool Runtime::enqueue(Pool pool, UniqueFunction job) {
    return pool == Pool::Tasks ? impl_->tasks.push(std::move(job)) : impl_->blocking.push(std::move(job));
}

bool Runtime::post(UniqueFunction job) { return enqueue(Pool::Tasks, std::move(job)); }

bool Runtime::post_blocking(UniqueFunction job) { return enqueue(Pool::Blocking, std::move(job)); }

std::size_t Runtime::worker_count() const { return impl_->tasks.max_threads(); }

TimerHandle Runtime::run_after(std::chrono::milliseconds delay, UniqueFunction fn) {
    auto state = std::make_shared<TimerHandle::State>();
    {
        std::lock_guard lock(impl_->timer_mutex);
        if (impl_->timer_stopping) {
            // Marked as cancelled so that active() is false on the returned handle; the closure is
            // destroyed unrun.
            state->phase.store(2);
            return TimerHandle(state);
        }
        impl_->timers.emplace(std::chrono::steady_clock::now() + delay, Impl::Timer{state, std::move(fn)});
    }
    impl_->timer_cv.notify_all();
    return TimerHandle(state);
}

Future<void> Runtime::sleep(std::chrono::milliseconds delay) {
    Promise<void> promise("run time shut down before the timer fired");
    auto future = promise.future();
    // If the timer is refused or dropped, the promise dies with the closure and the future gets
    // the text above as its error.
    run_after(delay, [promise = std::move(promise)]() mutable { promise.set_value(); });
    return future;
}

}  // namespace platform::async
