#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/unique_fd.h"
#include "platform/json/json_reader.h"
#include "src/state/startup_trace.h"
#include "tests/support/files.h"
#include "tests/support/pipes.h"

namespace fs = std::filesystem;
using lumovane::record_startup_phase;

namespace {

struct TraceRecord {
    std::uint64_t local_elapsed_us = 0;
    std::string phase;
    std::string startup_id;
    std::uint64_t unix_us = 0;
};

TraceRecord parse_record(const std::string& line) {
    static const auto record = platform::json::Record<TraceRecord>("TraceRecord")
                                   .field("local_elapsed_us", &TraceRecord::local_elapsed_us)
                                   .field("phase", &TraceRecord::phase)
                                   .field("startup_id", &TraceRecord::startup_id)
                                   .field("unix_us", &TraceRecord::unix_us);
    auto parsed = platform::json::decode(line, record);
    EXPECT_TRUE(parsed.ok()) << parsed.error() << ": " << line;
    return parsed.ok() ? std::move(parsed).value() : TraceRecord{};
}

std::uint64_t now_unix_us() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

class StartupTraceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
    void TearDown() override { ::unsetenv("LUMOVANE_STARTUP_TRACE"); }
    void enable(const fs::path& path) { ::setenv("LUMOVANE_STARTUP_TRACE", path.c_str(), 1); }

    std::vector<std::string> lines() const {
        std::ifstream in(trace_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    test_support::TempDir dir_;
    fs::path trace_ = dir_.path() / "trace.jsonl";
};

// Runs first so that every later record of this process carries the full id.
TEST_F(StartupTraceTest, StartupIdIsProcessIdAndStartTime) {
    const std::uint64_t before = now_unix_us();
    lumovane::fix_startup_trace_start();
    const std::uint64_t after = now_unix_us();
    const std::string id = lumovane::startup_id();
    const std::string prefix = std::to_string(::getpid()) + "-";
    ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
    const std::uint64_t micros = std::stoull(id.substr(prefix.size()));
    EXPECT_GE(micros, before);
    EXPECT_LE(micros, after);
    lumovane::fix_startup_trace_start();
    EXPECT_EQ(lumovane::startup_id(), id) << "the id is fixed once";
}

TEST_F(StartupTraceTest, LineHasFixedKeyOrderAndJsonEscaping) {
    EXPECT_EQ(lumovane::startup_trace_line("a\"b\\c\n", 7, 1700000000000001, "42-9"),
              "{\"local_elapsed_us\":7,\"metadata\":{},\"phase\":\"a\\\"b\\\\c\\n\","
              "\"schema_version\":\"v1\",\"source\":\"webkitgtk\",\"startup_id\":\"42-9\","
              "\"unix_us\":1700000000000001}\n");
}

TEST_F(StartupTraceTest, UnsetVariableWritesNothing) {
    ::unsetenv("LUMOVANE_STARTUP_TRACE");
    record_startup_phase("process_entry");
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(StartupTraceTest, MissingDirectoryIsSilent) {
    const fs::path path = dir_.path() / "absent" / "trace.jsonl";
    enable(path);
    record_startup_phase("process_entry");
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(StartupTraceTest, ConcurrentRecordsAppendWholeLines) {
    {
        std::ofstream existing(trace_);
        existing << "earlier line\n";
    }
    enable(trace_);
    constexpr int kPerThread = 50;
    const std::uint64_t before = now_unix_us();
    auto writer = [](const char* name) {
        for (int i = 0; i < kPerThread; ++i)
            record_startup_phase(std::string(name) + "_" + std::to_string(i));
    };
    std::thread first(writer, "first");
    std::thread second(writer, "second");
    first.join();
    second.join();
    const std::uint64_t after = now_unix_us();

    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u + 2 * kPerThread);
    EXPECT_EQ(got[0], "earlier line");

    std::map<std::string, std::pair<int, std::uint64_t>> last;  // thread -> (index, elapsed)
    for (size_t i = 1; i < got.size(); ++i) {
        const TraceRecord record = parse_record(got[i]);
        const std::string& phase = record.phase;
        const std::uint64_t elapsed = record.local_elapsed_us;
        // Same bytes as the checked line form: key order, no blanks, seven keys.
        EXPECT_EQ(got[i] + "\n",
                  lumovane::startup_trace_line(phase, elapsed, record.unix_us, record.startup_id));
        const auto tree = platform::json::parse(got[i]);
        EXPECT_TRUE(tree.ok() && tree->size() == 7u) << got[i];
        EXPECT_EQ(record.startup_id, lumovane::startup_id());
        EXPECT_GE(record.unix_us, before);
        EXPECT_LE(record.unix_us, after);
        const size_t split = phase.find('_');
        ASSERT_NE(split, std::string::npos);
        const std::string thread = phase.substr(0, split);
        const int index = std::stoi(phase.substr(split + 1));
        auto [it, fresh] = last.try_emplace(thread, index, elapsed);
        if (!fresh) {
            EXPECT_EQ(index, it->second.first + 1) << "one thread's records keep their order";
            EXPECT_GE(elapsed, it->second.second);
            it->second = {index, elapsed};
        }
    }
    EXPECT_EQ(last.size(), 2u);
}

TEST_F(StartupTraceTest, VariableIsReadAtEveryRecord) {
    record_startup_phase("before");  // unset
    enable(trace_);
    record_startup_phase("during");
    ::unsetenv("LUMOVANE_STARTUP_TRACE");
    record_startup_phase("after");
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(parse_record(got[0]).phase, "during");
}

// A pipe (standard error, say) takes the trace as a file does; one that is
// full loses the record whole and holds nothing up, and a named pipe that
// nobody reads gets nothing.
TEST_F(StartupTraceTest, APipeTakesWholeRecordsAndAFullOneHoldsNothingUp) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
    ASSERT_EQ(::fcntl(read_end.get(), F_SETFL, O_NONBLOCK), 0);
    auto read_all = [&] {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::read(read_end.get(), chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    };
    enable("/proc/self/fd/" + std::to_string(write_end.get()));
    record_startup_phase("to_a_pipe");
    std::string text = read_all();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(parse_record(text.substr(0, text.size() - 1)).phase, "to_a_pipe");

    // Full: the record is dropped at once, not waited with.
    ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);
    const auto full = test_support::fill_pipe(write_end.get());
    ASSERT_TRUE(full.has_value()) << "a write failed before the pipe was full";
    const std::size_t filled = *full;
    ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, 0), 0);
    auto recorded = std::async(std::launch::async, [] { record_startup_phase("to_a_full_pipe"); });
    ASSERT_EQ(recorded.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the record waited for room";
    text = read_all();
    EXPECT_EQ(text.size(), filled);
    EXPECT_EQ(text.find_first_not_of('f'), std::string::npos);
    record_startup_phase("with_room_again");
    text = read_all();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(parse_record(text.substr(0, text.size() - 1)).phase, "with_room_again");

    const fs::path fifo = dir_.path() / "unread.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    enable(fifo);
    auto unread = std::async(std::launch::async, [] { record_startup_phase("to_nobody"); });
    EXPECT_EQ(unread.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the record waited for a reader";
}

// Runs this binary afresh in a child, in `mode` (see child_recorded below),
// with the launcher's variable set to `variable` ("PID" in it replaced by the
// child's pid) or unset, and expects it to exit with 0. The child's pid.
pid_t run_child(const char* mode, const char* variable) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("LUMOVANE_TRACE_TEST_CHILD", mode, 1);
        if (variable != nullptr) {
            std::string value = variable;
            if (auto at = value.find("PID"); at != std::string::npos) value.replace(at, 3, std::to_string(::getpid()));
            ::setenv(lumovane::kStartupTraceHandOffVariable, value.c_str(), 1);
        } else {
            ::unsetenv(lumovane::kStartupTraceHandOffVariable);
        }
        ::execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return child;
}

TEST_F(StartupTraceTest, RecordBeforeStartIsFixedUsesProcessIdAlone) {
    enable(trace_);
    // The child runs this binary afresh, so nothing is fixed before its record.
    const pid_t child = run_child("1", nullptr);
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    const TraceRecord record = parse_record(got[0]);
    EXPECT_EQ(record.startup_id, std::to_string(child));
    EXPECT_EQ(record.phase, "child_record");
}

// A launcher's start handed over its exec: the shell's records count from
// the launcher's entry and share its id, process_entry is the launcher's
// alone, and the variable is gone from the shell's environment. A variable
// that is not this process's own is removed too and changes nothing.
TEST_F(StartupTraceTest, ALaunchersStartCarriesOverItsExecAndNothingElseDoes) {
    struct Case {
        const char* what;
        const char* mode;      // where the child begins
        const char* variable;  // set before it does; nullptr: unset
        bool handed;           // the shell counts from the launcher's entry
    } cases[] = {
        {"launched", "launcher", nullptr, true},
        {"started directly", "shell", nullptr, false},
        {"another process's start", "shell", "1 1-1", false},
        {"not a start", "shell", "soon", false},
        {"a start to come", "shell", "999999999999999999 PID-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(trace_);
        enable(trace_);
        const pid_t child = run_child(c.mode, c.variable);
        std::vector<TraceRecord> records;
        for (const std::string& line : lines()) records.push_back(parse_record(line));
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(records[0].phase, "process_entry");
        EXPECT_EQ(records[1].phase, "after_entry");
        EXPECT_EQ(records[2].phase, "variable_gone");
        for (const TraceRecord& record : records) {
            EXPECT_EQ(record.startup_id, records[0].startup_id);
            EXPECT_EQ(record.startup_id.rfind(std::to_string(child) + "-", 0), 0u) << record.startup_id;
        }
        // The launcher paused 30 ms before its exec: counted only from its entry.
        if (c.handed) {
            EXPECT_GE(records[1].local_elapsed_us, 30000u);
        }
    }
}

// In the children of the tests above. "launcher": the launcher's steps, a
// pause, then the shell's in the same process; "shell": the shell's entry;
// otherwise one record before anything is fixed. Each then exits.
const bool child_recorded = [] {
    const char* mode = std::getenv("LUMOVANE_TRACE_TEST_CHILD");
    if (mode == nullptr) return false;
    if (std::string_view(mode) == "launcher") {
        lumovane::fix_startup_trace_start();
        record_startup_phase("process_entry");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!lumovane::hand_startup_trace_to_exec()) std::_Exit(3);
        ::setenv("LUMOVANE_TRACE_TEST_CHILD", "shell", 1);
        ::execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    if (std::string_view(mode) == "shell") {
        if (!lumovane::enter_startup_trace()) std::_Exit(4);
        record_startup_phase("after_entry");
        record_startup_phase(std::getenv(lumovane::kStartupTraceHandOffVariable) == nullptr ? "variable_gone"
                                                                                            : "variable_kept");
        std::_Exit(0);
    }
    record_startup_phase("child_record");
    std::_Exit(0);
}();

}  // namespace
