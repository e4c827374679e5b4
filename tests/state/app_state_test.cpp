#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "src/state/app_state.h"

namespace lumovane {
namespace {

using Kind = CredentialRecoveryKind;
using State = CredentialRecoveryState;

TEST(AppStateTest, FreshStateIsEmpty) {
    AppState state;
    EXPECT_FALSE(state.local_runtime_child.lock()->has_value());
    EXPECT_FALSE(state.local_runtime_stdin.lock()->valid());
    EXPECT_FALSE(state.runtime_lock_file.lock()->valid());
    EXPECT_TRUE(recent_local_runtime_output(state).empty());
    EXPECT_TRUE(state.reader_threads.lock()->threads.empty());
    EXPECT_EQ(local_runtime_pid(state), std::nullopt);
    EXPECT_EQ(local_runtime_port(state), std::nullopt);
    EXPECT_EQ(startup_token(state), std::nullopt);
    EXPECT_EQ(startup_failure(state), std::nullopt);
    EXPECT_EQ(remote_recovery_context(state), std::nullopt);
    EXPECT_EQ(credential_recovery_state(state), State::none());
}

enum class Op { SetNone, SetUnusable, SetRequested, Take, Resume, Complete };

void apply(AppState& state, Op op, std::optional<Kind>* taken) {
    switch (op) {
        case Op::SetNone: set_credential_recovery_state(state, std::nullopt); break;
        case Op::SetUnusable: set_credential_recovery_state(state, Kind::CredentialKeyUnusable); break;
        case Op::SetRequested: set_credential_recovery_state(state, Kind::RuntimeRequested); break;
        case Op::Take: *taken = take_credential_recovery_state(state); break;
        case Op::Resume: resume_credential_recovery(state); break;
        case Op::Complete: complete_credential_recovery(state); break;
    }
}

TEST(AppStateTest, CredentialRecoveryStateMachine) {
    const State none = State::none();
    const State pending_u = State::pending(Kind::CredentialKeyUnusable);
    const State resetting_u = State::resetting(Kind::CredentialKeyUnusable);
    const State pending_r = State::pending(Kind::RuntimeRequested);
    struct Case {
        std::vector<Op> setup;
        Op op;
        State expected;
        std::optional<Kind> returned;
    } cases[] = {
        {{}, Op::SetNone, none, std::nullopt},
        {{}, Op::SetUnusable, pending_u, std::nullopt},
        {{Op::SetUnusable}, Op::Take, resetting_u, Kind::CredentialKeyUnusable},
        {{}, Op::Take, none, std::nullopt},
        {{Op::SetUnusable, Op::Take}, Op::Take, resetting_u, std::nullopt},
        {{Op::SetUnusable, Op::Take}, Op::Resume, pending_u, std::nullopt},
        {{}, Op::Resume, none, std::nullopt},
        {{Op::SetRequested}, Op::Resume, pending_r, std::nullopt},
        {{Op::SetUnusable, Op::Take}, Op::Complete, none, std::nullopt},
        {{}, Op::Complete, none, std::nullopt},
        {{Op::SetRequested}, Op::Complete, pending_r, std::nullopt},
        {{Op::SetUnusable, Op::Take}, Op::SetNone, none, std::nullopt},
        {{Op::SetUnusable, Op::Take}, Op::SetRequested, pending_r, std::nullopt},
        {{Op::SetRequested, Op::Take, Op::Resume}, Op::Take, State::resetting(Kind::RuntimeRequested),
         Kind::RuntimeRequested},
    };
    int index = 0;
    for (const auto& c : cases) {
        AppState state;
        std::optional<Kind> taken;
        for (Op op : c.setup) apply(state, op, &taken);
        taken.reset();
        apply(state, c.op, &taken);
        EXPECT_EQ(credential_recovery_state(state), c.expected) << "case " << index;
        EXPECT_EQ(taken, c.returned) << "case " << index;
        ++index;
    }
}

TEST(AppStateTest, StartupFailureAndRemoteContextAreReplaced) {
    AppState state;
    record_startup_failure(state, "OS credential key is missing", Kind::CredentialKeyUnusable);
    EXPECT_EQ(credential_recovery_state(state), State::pending(Kind::CredentialKeyUnusable));
    record_startup_failure(state, "second", std::nullopt);
    EXPECT_EQ(startup_failure(state), (StartupFailure{"second", std::nullopt}));
    EXPECT_EQ(credential_recovery_state(state), State::none());
    // A runtime's stop replaces a failure and a pending reset, and a failed
    // start replaces the stop.
    record_startup_failure(state, "OS credential key is missing", Kind::CredentialKeyUnusable);
    record_runtime_stop(state, "stopped");
    EXPECT_EQ(startup_failure(state), (StartupFailure{"stopped", std::nullopt, true}));
    EXPECT_EQ(credential_recovery_state(state), State::none());
    record_startup_failure(state, "third", std::nullopt);
    EXPECT_EQ(startup_failure(state), (StartupFailure{"third", std::nullopt, false}));

    store_remote_recovery_context(state, "a", "https://a.example", "one");
    store_remote_recovery_context(state, "b", "https://b.example", "two");
    EXPECT_EQ(remote_recovery_context(state),
              (RemoteRecoveryContext{"b", "https://b.example", "two", {}}));
}

TEST(AppStateTest, ClearLocalRuntimeStateKeepsOutputAndRecovery) {
    AppState state;
    set_local_runtime_pid(state, 42);
    set_local_runtime_port(state, 51883);
    set_startup_token(state, "0123456789abcdef0123456789abcdef");
    push_local_runtime_output_line(state, "stdout", "hello");
    set_credential_recovery_state(state, Kind::RuntimeRequested);
    clear_local_runtime_state(state);
    EXPECT_EQ(local_runtime_pid(state), std::nullopt);
    EXPECT_EQ(local_runtime_port(state), std::nullopt);
    EXPECT_EQ(startup_token(state), std::nullopt);
    EXPECT_EQ(recent_local_runtime_output(state), std::vector<std::string>{"[sidecar stdout] hello"});
    EXPECT_EQ(credential_recovery_state(state), State::pending(Kind::RuntimeRequested));
}

TEST(LocalRuntimeOutputRingTest, KeepsTheNewestTwelveLines) {
    AppState state;
    for (int i = 1; i <= 13; ++i) push_local_runtime_output_line(state, "stdout", "line " + std::to_string(i));
    auto lines = recent_local_runtime_output(state);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines.front(), "[sidecar stdout] line 2");
    EXPECT_EQ(lines.back(), "[sidecar stdout] line 13");
}

TEST(LocalRuntimeOutputRingTest, CutsLinesToUnicodeScalarValues) {
    const std::string ascii(2000, 'a');
    std::string mixed;
    for (int i = 0; i < 300; ++i) mixed += "\xC3\xA9" "b";  // 600 scalar values, 900 bytes
    std::string four_byte;
    for (int i = 0; i < 513; ++i) four_byte += "\xF0\x9F\x98\x80";
    struct Case {
        std::string line;
        std::string expected_cut;
    } cases[] = {
        {ascii, std::string(512, 'a')},
        {mixed, mixed.substr(0, 256 * 3)},
        {four_byte, four_byte.substr(0, 512 * 4)},
        {"", ""},
        {std::string(512, 'x'), std::string(512, 'x')},
    };
    for (const auto& c : cases) {
        AppState state;
        push_local_runtime_output_line(state, "stderr", c.line);
        EXPECT_EQ(recent_local_runtime_output(state).at(0), "[sidecar stderr] " + c.expected_cut);
    }
}

TEST(LocalRuntimeOutputRingTest, TakeReadersTakesTheListOnce) {
    AppState state;
    std::atomic<int> ran{0};
    state.reader_threads.lock()->threads.emplace_back([&] { ++ran; });
    state.reader_threads.lock()->threads.emplace_back([&] { ++ran; });
    LocalRuntimeReaders taken = take_local_runtime_readers(state);
    ASSERT_EQ(taken.threads.size(), 2u);
    for (auto& thread : taken.threads) thread.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_TRUE(state.reader_threads.lock()->threads.empty());
    EXPECT_TRUE(take_local_runtime_readers(state).threads.empty());
}

}  // namespace
}  // namespace lumovane
