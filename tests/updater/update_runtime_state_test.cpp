/*
 * Drives the shared state that admits one update operation at a time, and checks it through its
 * view, its locked fields and the handles it returns. Beginning a check or an install yields an
 * id, plus a cancel receiver when the update window asked. Later progress, phase and finish calls
 * carry that id, which ties them to their own operation. The matching sender stays in the state,
 * so cancelling, installing and finishing all show at the receiver. Further tests cover the
 * release kept between operations and the wording of the errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "src/updater/update_runtime_state.h"

namespace {

using namespace lumovane;
using Kind = DesktopUpdateOperationKind;
using Phase = DesktopUpdateOperationPhase;

// Fills in just the version and the notes, the two values by which the tests tell one update from
// another.
ReadyDesktopUpdate ready(const std::string& version, const std::string& notes) {
    ReadyDesktopUpdate update;
    update.update.version = version;
    update.info.release_notes = notes;
    return update;
}

// For tests that expect a running operation. Its absence is recorded as a failure, and the default
// view then spares the caller an empty optional; where no operation is expected, the view is read
// directly.
DesktopUpdateOperationView running_view(DesktopUpdateRuntimeState& state) {
    auto view = read_update_state_view(state);
    EXPECT_TRUE(view.operation.has_value());
    return view.operation.value_or(DesktopUpdateOperationView{});
}

TEST(UpdateRuntimeState, OneOperationAtATimeAndTheRefusalMovesNoCounter) {
    DesktopUpdateRuntimeState state;
    auto first = begin_update_check_operation(state, Kind::App);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 1u);
    EXPECT_FALSE(begin_update_check_operation(state, Kind::Automatic));
    auto install = begin_update_install_operation(state, "1.6.0", Kind::App);
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error_value(), update_error::already_running());
    // Two begins were refused since the first one, yet the counter is still 1. The next accepted
    // operation therefore gets id 2, with no gap.
    EXPECT_EQ(state.fields.lock()->operation_counter, 1u);

    finish_update_operation(state, first->id);
    auto second = begin_update_check_operation(state, Kind::App);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id, 2u);
}

// Eight threads make 1600 attempts and none finishes its operation, so a single begin may succeed.
// If looking for a running operation and claiming the slot were separate locked steps, two threads
// could both find it free. The count is atomic because the threads share it.
TEST(UpdateRuntimeState, ConcurrentBeginsLetExactlyOneThrough) {
    DesktopUpdateRuntimeState state;
    std::atomic<int> begun{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 200; ++j)
                if (begin_update_check_operation(state, Kind::Automatic)) ++begun;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(begun.load(), 1);
    // The other 1599 attempts must not have used up an id.
    EXPECT_EQ(state.fields.lock()->operation_counter, 1u);
}

// For the other kinds no sender exists, so the view says that cancelling is not possible and the
// cancel call answers false, with the operation still running.
TEST(UpdateRuntimeState, OnlyTheUpdateWindowGetsACancelChannel) {
    struct {
        Kind kind;
        bool has_receiver;
    } cases[] = {{Kind::Automatic, false}, {Kind::App, false}, {Kind::UpdateWindow, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DesktopUpdateRuntimeState state;
        auto check = begin_update_check_operation(state, c.kind);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->cancel_receiver.has_value(), c.has_receiver);
        // Read before the cancel below, which takes the sender and with it `can_cancel`.
        EXPECT_EQ(running_view(state).can_cancel, c.has_receiver);
        EXPECT_EQ(cancel_update_window_operation(state), c.has_receiver);
        if (c.has_receiver) {
            // A received value proves that the cancel was delivered; a channel that had merely
            // closed would give none.
            EXPECT_TRUE(check->cancel_receiver->try_recv().has_value());
            // The sender is used up; the operation itself stays until its owner ends it.
            EXPECT_FALSE(cancel_update_window_operation(state));
            EXPECT_FALSE(running_view(state).can_cancel);
        }
    }
}

TEST(UpdateRuntimeState, CancelReportsFalseWhenNobodyListens) {
    DesktopUpdateRuntimeState state;
    auto check = begin_update_check_operation(state, Kind::UpdateWindow);
    ASSERT_TRUE(check);
    // Destroys the receiver while the operation still holds its sender. The cancel then reaches
    // nobody, and its false answer keeps the caller from believing that something was stopped.
    check->cancel_receiver.reset();
    EXPECT_FALSE(cancel_update_window_operation(state));
}

TEST(UpdateRuntimeState, InstallingEndsCancellationAndWakesTheWaitingReceiver) {
    DesktopUpdateRuntimeState state;
    auto install = begin_update_install_operation(state, "1.6.0", Kind::UpdateWindow);
    ASSERT_TRUE(install.ok());
    ASSERT_TRUE(install->cancel_receiver);
    record_download_progress(state, install->id, 10, 20);
    EXPECT_TRUE(mark_update_installing(state, install->id));

    EXPECT_TRUE(install->cancel_receiver->is_closed());
    // Returns at once and empty, because the sender was dropped without sending. A waiting
    // receiver can thus tell the end of cancellation from a real cancel, which would deliver a
    // value.
    EXPECT_FALSE(install->cancel_receiver->recv().has_value());
    EXPECT_FALSE(cancel_update_window_operation(state));
    auto view = running_view(state);
    EXPECT_EQ(view.phase, Phase::Installing);
    EXPECT_FALSE(view.can_cancel);
    EXPECT_EQ(view.download_version, "1.6.0");
    // The move to Installing keeps the version and byte counts gathered during the download.
    EXPECT_EQ(view.downloaded_bytes, 10u);
    EXPECT_EQ(view.download_total, 20u);
}

// A cancel that arrives after the download's last look at the channel, but
// before the move to installing: it was answered true, so the move refuses.
TEST(UpdateRuntimeState, ACancelThatTookTheSenderKeepsTheInstallFromStarting) {
    // In both rows there is no sender left when the install is about to start, but for different
    // reasons. The window's was taken by the cancel, so the move must refuse; the app's operation
    // had none to begin with, which must not be mistaken for a cancel.
    struct {
        Kind kind;
        bool cancel_answer;
        bool installs;
    } cases[] = {{Kind::UpdateWindow, true, false}, {Kind::App, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        DesktopUpdateRuntimeState state;
        auto install = begin_update_install_operation(state, "1.6.0", c.kind);
        ASSERT_TRUE(install.ok());
        EXPECT_EQ(cancel_update_window_operation(state), c.cancel_answer);
        EXPECT_EQ(mark_update_installing(state, install->id), c.installs);
        // A refused move leaves the phase at Downloading and the operation in place, still to be
        // finished by its owner.
        EXPECT_EQ(running_view(state).phase, c.installs ? Phase::Installing : Phase::Downloading);
    }
}

TEST(UpdateRuntimeState, InstallTakesACopyOfTheReadyUpdateOnlyForItsExactVersion) {
    struct {
        const char* stored;
        const char* requested;
        bool copied;
    } cases[] = {
        {"1.6.0", "1.6.0", true},
        {"1.6.0", "1.6.0+build.2", false},
        {"1.6.0-rc.1", "1.6.0-RC.1", false},
        {"1.6.0", "1.6.1", false},
    };
    // The versions are compared as plain text. Build metadata, which semantic versioning ignores
    // when ordering versions, prevents a match here, and so does a difference in letter case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        DesktopUpdateRuntimeState state;
        store_ready_update(state, ready(c.stored, "notes"));
        auto install = begin_update_install_operation(state, c.requested, Kind::App);
        // A mismatch is no error: the operation begins with the requested version, only without a
        // copy of the ready update.
        ASSERT_TRUE(install.ok());
        EXPECT_EQ(install->version, c.requested);
        EXPECT_EQ(install->ready_update.has_value(), c.copied);
        auto view = running_view(state);
        EXPECT_EQ(view.phase, Phase::Downloading);
        EXPECT_EQ(view.download_version, c.requested);
        EXPECT_EQ(view.downloaded_bytes, 0u);
        // The stored update stays.
        EXPECT_TRUE(state.fields.lock()->ready_update.has_value());
    }
}

TEST(UpdateRuntimeState, ProgressSaturatesAndTakesEachChunksTotal) {
    DesktopUpdateRuntimeState state;
    auto install = begin_update_install_operation(state, "1.6.0", Kind::App);
    ASSERT_TRUE(install.ok());
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // The byte count adds up and stops at the top: 100 + 50 = 150, then max - 200 more gives max -
    // 50. Another 51 would wrap round to 0, so the count stays at max, and one more byte leaves it
    // there.
    struct {
        uint64_t chunk;
        std::optional<uint64_t> total;
        uint64_t bytes;
    } steps[] = {{100, 1000, 100}, {50, std::nullopt, 150}, {max - 200, 7, max - 50}, {51, 7, max}, {1, 7, max}};
    for (const auto& step : steps) {
        record_download_progress(state, install->id, step.chunk, step.total);
        auto view = running_view(state);
        EXPECT_EQ(view.downloaded_bytes, step.bytes);
        // The total comes from the latest chunk alone. The second step clears the 1000 of the
        // first, and 7 is accepted although far more bytes have arrived.
        EXPECT_EQ(view.download_total, step.total);
    }
    // Naming a version starts the figures afresh: the count falls from max to 0 and the total is
    // forgotten.
    mark_update_downloading(state, install->id, "1.6.1");
    auto view = running_view(state);
    EXPECT_EQ(view.download_version, "1.6.1");
    EXPECT_EQ(view.downloaded_bytes, 0u);
    EXPECT_FALSE(view.download_total);
}

TEST(UpdateRuntimeState, ChangesNamingAnotherOperationAreIgnored) {
    DesktopUpdateRuntimeState state;
    auto old_install = begin_update_install_operation(state, "1.6.0", Kind::UpdateWindow);
    ASSERT_TRUE(old_install.ok());
    // Plays the part of a late callback that still holds the id of a finished operation.
    const uint64_t stale = old_install->id;
    finish_update_operation(state, stale);
    // The finished operation is gone: late calls change nothing.
    record_download_progress(state, stale, 5, 10);
    EXPECT_FALSE(mark_update_installing(state, stale));
    EXPECT_FALSE(read_update_state_view(state).operation);

    auto current = begin_update_install_operation(state, "1.7.0", Kind::UpdateWindow);
    ASSERT_TRUE(current.ok());
    // The same late calls again, now with another operation running. Their id 1 does not match the
    // current id 2, so nothing may change. Without that comparison a late finish would end the new
    // operation and free the slot while its owner is still working.
    mark_update_downloading(state, stale, "9.9.9");
    record_download_progress(state, stale, 5, 10);
    EXPECT_FALSE(mark_update_installing(state, stale));
    finish_update_operation(state, stale);
    auto view = running_view(state);
    EXPECT_EQ(view.phase, Phase::Downloading);
    EXPECT_EQ(view.download_version, "1.7.0");
    EXPECT_EQ(view.downloaded_bytes, 0u);
    // Still true, so the stale move to installing did not take the new operation's sender.
    EXPECT_TRUE(view.can_cancel);
}

TEST(UpdateRuntimeState, FinishingClosesTheCancelChannel) {
    DesktopUpdateRuntimeState state;
    auto check = begin_update_check_operation(state, Kind::UpdateWindow);
    ASSERT_TRUE(check);
    // Finishing drops the sender along with the operation, so a receiver held elsewhere sees a
    // closed channel and does not wait for a cancel that cannot come.
    finish_update_operation(state, check->id);
    EXPECT_TRUE(check->cancel_receiver->is_closed());
    EXPECT_FALSE(cancel_update_window_operation(state));
}

TEST(UpdateRuntimeState, ReadyUpdateAndReleaseInfoReplaceEachOther) {
    DesktopUpdateRuntimeState state;
    store_ready_update(state, ready("1.6.0", "ready notes"));
    // The view takes its release from the ready update's own info when one is stored, and
    // otherwise from the separately stored release info. Storing either one removes the other, so
    // notes of an earlier release cannot show through.
    EXPECT_EQ(read_update_state_view(state).release->release_notes, "ready notes");

    store_release_info(state, DesktopReleaseInfo{"same version notes", "2024-05-01", std::nullopt});
    {
        // The guard is confined to this block so that the lock is free again before the next call
        // reads the same fields.
        auto fields = state.fields.lock();
        EXPECT_FALSE(fields->ready_update);
        EXPECT_TRUE(fields->release_info);
    }
    EXPECT_EQ(read_update_state_view(state).release->release_notes, "same version notes");

    store_ready_update(state, ready("1.6.1", "newer notes"));
    EXPECT_FALSE(state.fields.lock()->release_info);

    clear_ready_update(state);
    // One guard, taken after the clearing call has returned, covers both reads, so they describe
    // the same moment.
    auto fields = state.fields.lock();
    EXPECT_FALSE(fields->ready_update);
    EXPECT_FALSE(fields->release_info);
}

// Pins the message of each error. `failed` and `unavailable` pass their text through, others build
// a sentence around a version or reason, and those that take a locale are checked in English.
TEST(UpdateRuntimeState, PlainTextsOfTheErrors) {
    struct {
        platform::Error error;
        const char* text;
    } cases[] = {
        {update_error::unavailable("Desktop updater is unavailable in this build."),
         "Desktop updater is unavailable in this build."},
        {update_error::already_running(), "An update operation is already running."},
        {update_error::failed("network down"), "network down"},
        {update_error::changed("1.7.0"), "update changed to 1.7.0; review it before installing"},
        {update_error::install_failed("1.7.0", "disk full"),
         "update 1.7.0 install failed after desktop runtime shutdown: disk full"},
        {update_error::canceled(), "Update canceled."},
        {update_error::nothing_to_install(), "No update is available to install."},
        {update_error::updater_unavailable(Locale::En), "Desktop updater is unavailable in this build."},
        {update_error::local_runtime_only(Locale::En),
         "Updates apply to this desktop app. Switch to Local Runtime to manage desktop updates."},
    };
    // A mismatch prints both texts, which is enough to find the row without a trace.
    for (const auto& c : cases) EXPECT_EQ(c.error.message, c.text);
}

}  // namespace
