/*
 * Keeps the one update operation that may run at a time, together with the release known from the
 * last check, behind a single lock. A begin function claims the slot and hands out an id; later
 * calls name that id and do nothing once another operation has taken over; finish_update_operation
 * frees the slot. An operation of the update window also gets a one-shot cancel channel: the state
 * holds the sender and the worker gets the receiver. Whoever takes the sender under the lock
 * first, the cancel or the move to installing, decides whether the operation can still be
 * canceled. Senders and replaced updates are moved out so that they are used or destroyed after
 * the lock is released.
 */
#include "src/updater/update_runtime_state.h"

#include <limits>
#include <utility>

#include "src/texts/shared_messages.h"

namespace lumovane {
namespace {

using Kind = DesktopUpdateOperationKind;

// The caller holds the lock and has checked that no operation runs, since emplace() would replace
// it. The counter is raised before use: after operation 4 the next one is 5, and a late call with
// 4 no longer matches.
DesktopUpdateOperation& start_operation(DesktopUpdateRuntimeState::Fields& fields, Kind kind,
                                        DesktopUpdateOperationPhase phase,
                                        std::optional<UpdateCancelReceiver>& receiver) {
    DesktopUpdateOperation& operation = fields.operation.emplace();
    operation.id = ++fields.operation_counter;
    operation.kind = kind;
    operation.phase = phase;
    // For an App operation `receiver` stays empty, so there is nothing to cancel it with.
    if (kind == Kind::UpdateWindow) {
        auto [sender, cancel_receiver] = platform::async::oneshot<std::monostate>();
        operation.cancel_sender.emplace(std::move(sender));
        receiver.emplace(std::move(cancel_receiver));
    }
    return operation;
}

// The running operation when it has this id.
DesktopUpdateOperation* running(DesktopUpdateRuntimeState::Fields& fields, uint64_t id) {
    // The pointer leads into the locked fields and may be used only while the caller holds the
    // lock.
    return fields.operation && fields.operation->id == id ? &*fields.operation : nullptr;
}

}  // namespace

namespace update_error {

using Kind = DesktopUpdateErrorKind;

platform::Error unavailable(std::string text) { return platform::make_error(Kind::Unavailable, std::move(text)); }
platform::Error local_runtime_only(Locale locale) {
    return platform::make_error(Kind::LocalRuntimeOnly,
                                std::string(shared_message(SharedMessage::UpdatesLocalRuntimeOnly, locale)));
}
platform::Error updater_unavailable(Locale locale) {
    return platform::make_error(Kind::UpdaterUnavailable,
                                std::string(shared_message(SharedMessage::UpdaterUnavailable, locale)));
}
platform::Error already_running() {
    return platform::make_error(Kind::AlreadyRunning, std::string(kUpdateAlreadyRunning));
}
platform::Error failed(std::string text) { return platform::make_error(Kind::Failed, std::move(text)); }
platform::Error nothing_to_install() {
    return platform::make_error(Kind::NothingToInstall, std::string(kNoUpdateToInstall));
}
platform::Error changed(std::string version) {
    // The message is built first because the next statement moves `version` away.
    std::string message = "update changed to " + version + "; review it before installing";
    return platform::make_error(Kind::Changed, std::move(message), {std::move(version)});
}
// The kind matters beyond the text: install_ready_update restarts the program on InstallFailed, so
// this is only for failures after the runtime was stopped. The version and the cause are also kept
// apart as arguments beside the English message.
platform::Error install_failed(std::string version, std::string text) {
    std::string message = "update " + version + " install failed after desktop runtime shutdown: " + text;
    return platform::make_error(Kind::InstallFailed, std::move(message), {std::move(version), std::move(text)});
}
platform::Error canceled() { return platform::make_error(Kind::Canceled, std::string(kUpdateCanceled)); }

}  // namespace update_error

std::optional<UpdateCheckStart> begin_update_check_operation(DesktopUpdateRuntimeState& state, Kind kind) {
    UpdateCheckStart start;
    auto fields = state.fields.lock();
    // A check never queues behind a running operation; it gets nothing and leaves the state as it
    // was.
    if (fields->operation) return std::nullopt;
    start.id = start_operation(*fields, kind, DesktopUpdateOperationPhase::Checking, start.cancel_receiver).id;
    return start;
}

platform::Result<UpdateInstallStart> begin_update_install_operation(DesktopUpdateRuntimeState& state,
                                                                    std::string_view version, Kind kind) {
    UpdateInstallStart start;
    start.version = std::string(version);
    auto fields = state.fields.lock();
    if (fields->operation) return update_error::already_running();
    // The update in memory is handed over only if it is exactly the requested version. With 1.5.0
    // in memory and 1.4.0 requested it stays empty, and the install has to ask the feed. It is
    // copied, so the state keeps its own for another attempt.
    if (fields->ready_update && fields->ready_update->version() == version) start.ready_update = fields->ready_update;
    DesktopUpdateOperation& operation =
        start_operation(*fields, kind, DesktopUpdateOperationPhase::Downloading, start.cancel_receiver);
    operation.download_version = start.version;
    start.id = operation.id;
    return start;
}

// Progress starts again from zero, so bytes counted for an earlier download are not added to this
// one.
void mark_update_downloading(DesktopUpdateRuntimeState& state, uint64_t id, std::string_view version) {
    auto fields = state.fields.lock();
    if (DesktopUpdateOperation* operation = running(*fields, id)) {
        operation->phase = DesktopUpdateOperationPhase::Downloading;
        operation->download_version = std::string(version);
        operation->downloaded_bytes = 0;
        operation->download_total.reset();
    }
}

void record_download_progress(DesktopUpdateRuntimeState& state, uint64_t id, uint64_t chunk_length,
                              std::optional<uint64_t> total) {
    auto fields = state.fields.lock();
    if (DesktopUpdateOperation* operation = running(*fields, id)) {
        constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
        // The sum stops at the maximum instead of wrapping to a small number: with 10 left below
        // the maximum, a chunk of 11 gives the maximum and a chunk of 10 reaches it exactly.
        operation->downloaded_bytes =
            chunk_length > kMax - operation->downloaded_bytes ? kMax : operation->downloaded_bytes + chunk_length;
        // Each report replaces the total, so one without a total clears an earlier one.
        operation->download_total = total;
    }
}

// False means the install must not go on: the operation is gone or was canceled. For the update
// window it succeeds once per operation, because it takes the sender it requires.
bool mark_update_installing(DesktopUpdateRuntimeState& state, uint64_t id) {
    std::optional<UpdateCancelSender> dropped;
    {
        auto fields = state.fields.lock();
        DesktopUpdateOperation* operation = running(*fields, id);
        if (operation == nullptr) return false;
        // The same lock as the cancel's: either the cancel took the sender
        // first and this refuses, or this takes it and the cancel finds none.
        if (operation->kind == Kind::UpdateWindow && !operation->cancel_sender) return false;
        operation->phase = DesktopUpdateOperationPhase::Installing;
        dropped = std::move(operation->cancel_sender);
        // Moving from an optional leaves it engaged, so without the reset the sender would still
        // seem to be there.
        operation->cancel_sender.reset();
    }
    // `dropped` closes the channel here, outside the lock, waking a waiting receiver.
    return true;
}

// A stale id changes nothing. The operation is moved out and destroyed after the inner block, so a
// remaining sender closes its channel without the lock held.
void finish_update_operation(DesktopUpdateRuntimeState& state, uint64_t id) {
    std::optional<DesktopUpdateOperation> finished;
    {
        auto fields = state.fields.lock();
        if (running(*fields, id)) finished = std::exchange(fields->operation, std::nullopt);
    }
}

void store_ready_update(DesktopUpdateRuntimeState& state, ReadyDesktopUpdate update) {
    // Declared before the lock and therefore destroyed after it: the swap puts the new update in
    // and carries the old one out, to be freed once the lock is released.
    std::optional<ReadyDesktopUpdate> previous(std::move(update));
    auto fields = state.fields.lock();
    fields->ready_update.swap(previous);
    // A ready update carries its own release info, so the separate one is dropped; these setters
    // leave at most one of the two in place.
    fields->release_info.reset();
}

void store_release_info(DesktopUpdateRuntimeState& state, DesktopReleaseInfo info) {
    std::optional<ReadyDesktopUpdate> previous;
    auto fields = state.fields.lock();
    // `previous` is empty here, so the swap removes the ready update: a release that is merely
    // known replaces one that could be installed.
    fields->ready_update.swap(previous);
    fields->release_info = std::move(info);
}

// Forgets both forms of the release but leaves a running operation alone.
void clear_ready_update(DesktopUpdateRuntimeState& state) {
    std::optional<ReadyDesktopUpdate> previous;
    auto fields = state.fields.lock();
    fields->ready_update.swap(previous);
    fields->release_info.reset();
}

// Copies everything under one lock, so release and operation belong to the same moment and the
// caller can use the view without the lock.
DesktopUpdateStateView read_update_state_view(DesktopUpdateRuntimeState& state) {
    DesktopUpdateStateView view;
    auto fields = state.fields.lock();
    if (fields->ready_update) {
        view.release = fields->ready_update->info;
    } else if (fields->release_info) {
        view.release = fields->release_info;
    }
    if (const auto& operation = fields->operation) {
        view.operation = DesktopUpdateOperationView{
            operation->kind,
            operation->phase,
            operation->kind == Kind::UpdateWindow && operation->phase != DesktopUpdateOperationPhase::Installing &&
                operation->cancel_sender.has_value(),
            operation->download_version,
            operation->downloaded_bytes,
            operation->download_total,
        };
    }
    return view;
}

// Only asks the worker to stop: the operation keeps the slot until finish_update_operation. A
// second cancel finds no sender and returns false.
bool cancel_update_window_operation(DesktopUpdateRuntimeState& state) {
    std::optional<UpdateCancelSender> sender;
    {
        auto fields = state.fields.lock();
        auto& operation = fields->operation;
        if (!operation || operation->kind != Kind::UpdateWindow ||
            operation->phase == DesktopUpdateOperationPhase::Installing)
            return false;
        sender = std::move(operation->cancel_sender);
        operation->cancel_sender.reset();
    }
    // Sent after the lock is released, so a woken worker can take it at once.
    return sender && sender->send(std::monostate{});
}

}  // namespace lumovane
