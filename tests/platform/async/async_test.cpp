// The asynchronous run time: worker pools, futures, timers, one-shot
// channels and work posted to the main thread (a GMainContext iterated here).

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/async/main_thread.h"
#include "platform/async/oneshot.h"
#include "platform/async/round_trip.h"
#include "platform/async/runtime.h"
#include "platform/async/serial_queue.h"

using namespace platform;
using namespace platform::async;
using namespace std::chrono_literals;

namespace {

TEST(Runtime, SpawnedTasksReturnValuesAndErrors) {
    Runtime runtime(Runtime::Options{.workers = 3, .blocking_threads = 4, .thread_name = "t"});
    EXPECT_EQ(runtime.worker_count(), 3u);

    auto value = runtime.spawn([] { return 6 * 7; });
    auto nothing = runtime.spawn([] {});
    auto thrown = runtime.spawn([]() -> int { throw std::runtime_error("bad input"); });
    auto blocking = runtime.spawn_blocking([] { return std::string("io done"); });

    Result<int> v = Runtime::block_on(std::move(value));
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, 42);
    EXPECT_TRUE(Runtime::block_on(std::move(nothing)).ok());
    Result<int> t = thrown.get();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "task failed: bad input");
    EXPECT_EQ(*blocking.get(), "io done");
}

TEST(Runtime, TasksRunInParallelOnEveryWorker) {
    Runtime runtime(Runtime::Options{.workers = 4, .blocking_threads = 2, .thread_name = "t"});
    // Each task waits until all four run at once: only a pool of four
    // distinct threads can finish.
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::set<std::thread::id> threads;
    std::vector<Future<void>> futures;
    for (int i = 0; i < 4; ++i)
        futures.push_back(runtime.spawn([&] {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++arrived;
            cv.notify_all();
            cv.wait(lock, [&] { return arrived == 4; });
        }));
    for (auto& f : futures) EXPECT_TRUE(f.get().ok());
    EXPECT_EQ(threads.size(), 4u);
}

TEST(Runtime, BlockingJobsDoNotStarveTasks) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 2, .thread_name = "t"});
    auto [release_tx, release_rx] = oneshot<int>();
    auto stuck = runtime.spawn_blocking([rx = std::move(release_rx)]() mutable { return rx.recv().value_or(-1); });
    // The only task worker is free although a blocking job waits.
    EXPECT_EQ(*runtime.spawn([] { return 1; }).get(), 1);
    release_tx.send(5);
    EXPECT_EQ(*stuck.get(), 5);
}

TEST(Runtime, ContinuationsAndAbandonedPromises) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1, .thread_name = "t"});
    Promise<int> promise;
    auto chained = std::make_shared<Promise<std::string>>();
    auto out = chained->future();
    promise.future().then([chained](Result<int> r) { chained->set_value(r.ok() ? std::to_string(*r) : r.error()); });
    runtime.spawn([p = std::move(promise)]() mutable { p.set_value(9); });
    EXPECT_EQ(*out.get(), "9");

    Future<int> orphan;
    {
        Promise<int> dropped("never fulfilled");
        orphan = dropped.future();
    }
    Result<int> r = orphan.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "never fulfilled");
    EXPECT_FALSE(orphan.get().ok()) << "a result is handed out once";
}

TEST(Runtime, ShutdownFailsQueuedWork) {
    Future<int> queued;
    Future<void> blocker;
    auto [tx, rx] = oneshot<int>();
    {
        Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 1, .thread_name = "t"});
        // The single worker is busy until the receiver below is told to go.
        std::promise<void> started;
        auto running = started.get_future();
        blocker = runtime.spawn([rx = std::move(rx), started = std::move(started)]() mutable {
            started.set_value();
            rx.recv();
        });
        queued = runtime.spawn([] { return 1; });
        // Shut down only once the blocker runs, so it is the queued task
        // that meets the shutdown.
        running.wait();
        std::thread release([tx = std::move(tx)]() mutable {
            std::this_thread::sleep_for(20ms);
            tx.send(0);
        });
        release.detach();
    }
    EXPECT_TRUE(blocker.get().ok());
    Result<int> r = queued.get();
    // The queued task either ran before the shutdown drained the queue or
    // was failed by it; it never hangs.
    if (!r.ok()) {
        EXPECT_EQ(r.error(), "run time shut down before the task ran");
    }
}

TEST(Timers, FireInOrderAndCancel) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1, .thread_name = "t"});
    std::mutex mutex;
    std::vector<std::string> fired;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            fired.push_back(name);
        };
    };
    TimerHandle late = runtime.run_after(150ms, record("late"));
    TimerHandle early = runtime.run_after(10ms, record("early"));
    TimerHandle cancelled = runtime.run_after(50ms, record("cancelled"));
    EXPECT_TRUE(cancelled.active());
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.active());
    EXPECT_FALSE(cancelled.cancel()) << "cancelling twice";

    EXPECT_TRUE(runtime.sleep(200ms).get().ok());
    // The late timer fired after the cancelled one's time had passed.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (std::lock_guard lock(mutex); fired.size() >= 2) break;
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_FALSE(late.cancel()) << "a timer that fired cannot be cancelled";
}

// Every short-task worker is held by a waiting task; a 10 ms timer still
// fires at once, since no pool worker stands between a timer and its callback.
TEST(Timers, FireWhileEveryWorkerWaits) {
    Runtime runtime(Runtime::Options{.workers = 2, .blocking_threads = 1, .thread_name = "t"});
    std::promise<void> release_all;
    std::shared_future<void> release = release_all.get_future().share();
    std::atomic<int> waiting{0};
    std::vector<Future<void>> holders;
    for (std::size_t i = 0; i < runtime.worker_count(); ++i)
        holders.push_back(runtime.spawn([release, &waiting] {
            ++waiting;
            release.wait();
        }));
    while (waiting.load() < static_cast<int>(runtime.worker_count())) std::this_thread::sleep_for(1ms);

    auto [fired_tx, fired_rx] = oneshot<int>();
    runtime.run_after(10ms, [tx = std::move(fired_tx)]() mutable { tx.send(1); });
    std::optional<int> fired;
    // The workers are held until the end: a timer that waited for one never fires.
    EXPECT_EQ(fired_rx.recv_for(30s, fired), RecvStatus::Value) << "the timer waited for a worker";
    EXPECT_TRUE(runtime.sleep(10ms).wait_for(30s)) << "a sleep waited for a worker";

    release_all.set_value();
    for (auto& holder : holders) EXPECT_TRUE(holder.get().ok());
}

// Jobs of one queue run one at a time in the order queued, also when the
// first waits; an idle queue takes up again.
TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 4, .thread_name = "t"});
    SerialQueue queue(runtime);
    std::mutex mutex;
    std::vector<std::string> events;
    int running = 0;
    int most_at_once = 0;
    auto job = [&](std::string name, std::chrono::milliseconds work) {
        return [&, name, work] {
            {
                std::lock_guard lock(mutex);
                most_at_once = std::max(most_at_once, ++running);
                events.push_back(name + " start");
            }
            std::this_thread::sleep_for(work);
            std::lock_guard lock(mutex);
            --running;
            events.push_back(name + " end");
        };
    };
    EXPECT_TRUE(queue.post(job("a", 60ms)));
    EXPECT_TRUE(queue.post(job("b", 0ms)));
    EXPECT_TRUE(queue.post([] { throw std::runtime_error("fails alone"); }));
    EXPECT_TRUE(queue.post(job("c", 0ms)));
    auto [done_tx, done_rx] = oneshot<int>();
    EXPECT_TRUE(queue.post([tx = std::move(done_tx)]() mutable { tx.send(1); }));
    std::optional<int> done;
    ASSERT_EQ(done_rx.recv_for(30s, done), RecvStatus::Value);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start", "c end"}));
        EXPECT_EQ(most_at_once, 1);
    }

    auto [again_tx, again_rx] = oneshot<int>();
    EXPECT_TRUE(queue.post([tx = std::move(again_tx)]() mutable { tx.send(2); }));
    EXPECT_EQ(again_rx.recv_for(30s, done), RecvStatus::Value);
}

TEST(Oneshot, DeliversOnceAndReportsClosedEnds) {
    {
        auto [tx, rx] = oneshot<std::string>();
        std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("hello")); });
        EXPECT_EQ(rx.recv(), "hello");
        sender.join();
        EXPECT_TRUE(rx.is_closed());
        EXPECT_EQ(rx.try_recv(), std::nullopt);
    }
    {
        auto [tx, rx] = oneshot<int>();
        EXPECT_EQ(rx.try_recv(), std::nullopt);
        EXPECT_FALSE(rx.is_closed());
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.recv(), std::nullopt) << "a dropped sender closes the channel";
        EXPECT_TRUE(rx.is_closed());
    }
    {
        auto [tx, rx] = oneshot<int>();
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.is_closed());
        EXPECT_FALSE(tx.send(1)) << "nobody receives";
    }
    {
        auto [tx, rx] = oneshot<int>();
        std::optional<int> out;
        EXPECT_EQ(rx.recv_for(10ms, out), RecvStatus::Timeout);
        tx.send(3);
        EXPECT_EQ(rx.recv_for(10ms, out), RecvStatus::Value);
        EXPECT_EQ(out, 3);
    }
}

// Iterates the default main context until `done()` or the bound has passed.
template <typename Done>
bool serve_main_loop_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Runs what the main context has ready. Called once the pools are joined,
// so anything they posted is there.
void drain_main_loop() {
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// What one trip did: which threads ran its parts, and how often each ran.
struct TripRecord {
    std::mutex mutex;
    std::thread::id work_thread;
    std::thread::id then_thread;
    std::thread::id otherwise_thread;
    int works = 0;
    int thens = 0;
    int otherwises = 0;
    int value = 0;

    void ran_work() {
        std::lock_guard lock(mutex);
        work_thread = std::this_thread::get_id();
        ++works;
    }
    void ran_then(int got) {
        std::lock_guard lock(mutex);
        then_thread = std::this_thread::get_id();
        ++thens;
        value = got;
    }
    void ran_otherwise() {
        std::lock_guard lock(mutex);
        otherwise_thread = std::this_thread::get_id();
        ++otherwises;
    }
    int ends() {
        std::lock_guard lock(mutex);
        return thens + otherwises;
    }
};

// One trip whose parts are move-only, as the shell's are (a promise, a
// channel end): the work's result reaches `then` as it was made.
bool start_trip(TripRecord& record, Runtime& runtime) {
    return run_blocking_then_on_main(
        [&record, owned = std::make_unique<int>(6)] {
            record.ran_work();
            return std::make_unique<int>(*owned * 7);
        },
        [&record, owned = std::make_unique<int>(0)](std::unique_ptr<int> made) { record.ran_then(*made + *owned); },
        [&record, owned = std::make_unique<int>(0)] { record.ran_otherwise(); }, runtime);
}

// The test thread plays the main thread. The work runs on the pool, its
// result comes back to the main thread; nothing else runs.
TEST(RoundTrip, TheContinuationRunsOnTheMainThreadWithTheWorksResult) {
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 2, .thread_name = "t"});
    MainThread::attach();
    TripRecord record;
    EXPECT_TRUE(start_trip(record, runtime));
    std::atomic<bool> nothing_done{false};
    EXPECT_TRUE(run_blocking_then_on_main([] {}, [&nothing_done] { nothing_done = true; },
                                          [] { ADD_FAILURE() << "a trip of work without a result broke"; }, runtime));
    EXPECT_TRUE(serve_main_loop_until([&] { return record.ends() == 1 && nothing_done; }));
    runtime.shutdown();
    drain_main_loop();
    MainThread::detach();

    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.works, 1);
    EXPECT_NE(record.work_thread, std::this_thread::get_id()) << "the work ran on the main thread";
    EXPECT_EQ(record.thens, 1);
    EXPECT_EQ(record.then_thread, std::this_thread::get_id()) << "the continuation ran off the main thread";
    EXPECT_EQ(record.value, 42);
    EXPECT_EQ(record.otherwises, 0);
}

// With no main thread to come back to, the fallback runs in place of the
// continuation, once, on the pool; a pool that refuses the work runs
// neither the work nor the continuation, and the fallback at once, here.
TEST(RoundTrip, TheFallbackRunsOnceWhenTheMainThreadIsGoneOrThePoolRefuses) {
    MainThread::detach();
    Runtime runtime(Runtime::Options{.workers = 1, .blocking_threads = 2, .thread_name = "t"});
    TripRecord gone;
    EXPECT_TRUE(start_trip(gone, runtime));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (gone.ends() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    runtime.shutdown();  // the pool's threads have ended: nothing more runs
    {
        std::lock_guard lock(gone.mutex);
        EXPECT_EQ(gone.works, 1);
        EXPECT_EQ(gone.thens, 0);
        EXPECT_EQ(gone.otherwises, 1);
        EXPECT_EQ(gone.otherwise_thread, gone.work_thread) << "not on the pool thread that finished the work";
    }

    MainThread::attach();  // a main thread that could take the continuation
    TripRecord refused;
    EXPECT_FALSE(start_trip(refused, runtime));
    {
        std::lock_guard lock(refused.mutex);
        EXPECT_EQ(refused.otherwises, 1) << "the fallback did not run before the refusal was returned";
        EXPECT_EQ(refused.otherwise_thread, std::this_thread::get_id());
    }
    drain_main_loop();
    MainThread::detach();
    std::lock_guard lock(refused.mutex);
    EXPECT_EQ(refused.works, 0);
    EXPECT_EQ(refused.thens, 0);
    EXPECT_EQ(refused.otherwises, 1);
}

// The test thread plays the main thread: it owns the default main context.
TEST(MainThread, RunsPostedWorkInOrderAndAnswersInvokers) {
    EXPECT_FALSE(MainThread::post([] {})) << "nothing accepts work before attach";
    MainThread::attach();
    EXPECT_TRUE(MainThread::is_current());

    std::vector<int> order;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(MainThread::post([&order, i] { order.push_back(i); }));
    EXPECT_EQ(*MainThread::invoke([] { return 5; }), 5) << "runs inline on the main thread";

    std::atomic<bool> worker_done{false};
    Result<std::thread::id> where = make_error("not run");
    Status nested = make_error("not run");
    std::thread worker([&] {
        where = MainThread::invoke([] { return std::this_thread::get_id(); });
        nested = MainThread::invoke([]() -> Status { return make_error("refused inside"); });
        worker_done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!worker_done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(where.ok());
    EXPECT_EQ(*where, std::this_thread::get_id());
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error(), "refused inside") << "a Result is passed through, not nested";

    // Work still queued when the loop ends is dropped unrun, which releases
    // whoever waits for it.
    Promise<int> promise("dropped unrun");
    Future<int> pending = promise.future();
    bool ran = false;
    EXPECT_TRUE(MainThread::post([&ran, p = std::move(promise)]() mutable {
        ran = true;
        p.set_value(1);
    }));
    MainThread::detach();
    EXPECT_FALSE(ran);
    Result<int> dropped = pending.get();
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error(), "dropped unrun");
    EXPECT_FALSE(MainThread::post([] {}));
}

}  // namespace
