#include "src/state/app_state.h"

#include <utility>

#include "platform/core/utf8.h"

namespace lumovane {

using Phase = CredentialRecoveryState::Phase;

void set_credential_recovery_state(AppState& state, std::optional<CredentialRecoveryKind> kind) {
    auto recovery = state.credential_recovery.lock();
    *recovery = kind ? CredentialRecoveryState::pending(*kind) : CredentialRecoveryState::none();
}

std::optional<CredentialRecoveryKind> take_credential_recovery_state(AppState& state) {
    auto recovery = state.credential_recovery.lock();
    if (recovery->phase != Phase::Pending) return std::nullopt;
    recovery->phase = Phase::Resetting;
    return recovery->kind;
}

void resume_credential_recovery(AppState& state) {
    auto recovery = state.credential_recovery.lock();
    if (recovery->phase == Phase::Resetting) recovery->phase = Phase::Pending;
}

void complete_credential_recovery(AppState& state) {
    auto recovery = state.credential_recovery.lock();
    if (recovery->phase == Phase::Resetting) *recovery = CredentialRecoveryState::none();
}

CredentialRecoveryState credential_recovery_state(AppState& state) {
    return state.credential_recovery.copy();
}

namespace {

// The recovery state follows the failure's kind first; the two locks are
// taken one after the other.
void store_startup_failure(AppState& state, StartupFailure recorded) {
    set_credential_recovery_state(state, recorded.recovery_kind);
    *state.startup_failure.lock() = std::move(recorded);
}

}  // namespace

void record_startup_failure(AppState& state, std::string_view message,
                            std::optional<CredentialRecoveryKind> kind) {
    store_startup_failure(state, StartupFailure{std::string(message), kind});
}

void record_startup_failure(AppState& state, const platform::Error& failure,
                            std::optional<CredentialRecoveryKind> kind) {
    store_startup_failure(state, StartupFailure{failure.message, kind, false, failure});
}

void record_runtime_stop(AppState& state, std::string_view message) {
    store_startup_failure(state, StartupFailure{std::string(message), std::nullopt, true});
}

std::optional<StartupFailure> startup_failure(AppState& state) {
    return state.startup_failure.copy();
}

void store_remote_recovery_context(AppState& state, std::string_view name,
                                   std::string_view base_url, std::string_view message) {
    RemoteRecoveryContext context{std::string(name), std::string(base_url), std::string(message), {}};
    auto recovery = state.remote_recovery.lock();
    *recovery = std::move(context);
}

void store_remote_recovery_sent_away(AppState& state, std::string_view name, std::string_view base_url,
                                     std::string_view origin) {
    RemoteRecoveryContext context{std::string(name), std::string(base_url),
                                  "the server sent the window to " + std::string(origin), std::string(origin)};
    *state.remote_recovery.lock() = std::move(context);
}

std::optional<RemoteRecoveryContext> remote_recovery_context(AppState& state) {
    return state.remote_recovery.copy();
}

std::optional<uint32_t> local_runtime_pid(AppState& state) { return state.local_runtime_pid.copy(); }

void set_local_runtime_pid(AppState& state, std::optional<uint32_t> pid) { *state.local_runtime_pid.lock() = pid; }

std::optional<uint16_t> local_runtime_port(AppState& state) { return state.local_runtime_port.copy(); }

void set_local_runtime_port(AppState& state, std::optional<uint16_t> port) { *state.local_runtime_port.lock() = port; }

std::optional<std::string> startup_token(AppState& state) { return state.startup_token.copy(); }

void set_startup_token(AppState& state, std::optional<std::string> token) {
    std::optional<std::string> old;
    {
        auto field = state.startup_token.lock();
        old = std::exchange(*field, std::move(token));
    }
}

void clear_local_runtime_state(AppState& state) {
    set_local_runtime_pid(state, std::nullopt);
    set_local_runtime_port(state, std::nullopt);
    set_startup_token(state, std::nullopt);
}

void push_local_runtime_output_line(AppState& state, std::string_view label, std::string_view line) {
    std::string entry;
    std::string_view cut = platform::utf8::prefix(line, kLocalRuntimeOutputLineChars);
    entry.reserve(11 + label.size() + cut.size());
    entry.append("[sidecar ").append(label).append("] ").append(cut);
    auto output = state.local_runtime_output.lock();
    if (output->size() >= kLocalRuntimeOutputLines) output->pop_front();
    output->push_back(std::move(entry));
}

std::vector<std::string> recent_local_runtime_output(AppState& state) {
    auto output = state.local_runtime_output.lock();
    return std::vector<std::string>(output->begin(), output->end());
}

void clear_local_runtime_output(AppState& state) { state.local_runtime_output.lock()->clear(); }

LocalRuntimeReaders& LocalRuntimeReaders::operator=(LocalRuntimeReaders&& other) noexcept {
    if (this != &other) {
        end();
        threads = std::move(other.threads);
        wake = std::move(other.wake);
        ended = std::move(other.ended);
    }
    return *this;
}

LocalRuntimeReaders::~LocalRuntimeReaders() { end(); }

void LocalRuntimeReaders::end() {
    wake.reset();
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
    threads.clear();
    ended.reset();
}

LocalRuntimeReaders take_local_runtime_readers(AppState& state) {
    auto readers = state.reader_threads.lock();
    return std::exchange(*readers, {});
}

}  // namespace lumovane
