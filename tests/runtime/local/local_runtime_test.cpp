// Start, readiness and stop of the local runtime with the fixture runtime as
// a real child process, the credential key from a real Secret Service.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "context/app_identity.h"
#include "platform/core/os_error.h"
#include "platform/core/unique_fd.h"
#include "platform/log/log.h"
#include "src/runtime/credentials/credential_key.h"
#include "src/runtime/local/local_runtime.h"
#include "src/runtime/local/readiness.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/processes.h"
#include "tests/support/unwritable.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::read_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A loopback port nobody listens on now, chosen by the system; tests that
// run side by side would race for one fixed port.
uint16_t free_loopback_port() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// One plain HTTP/1.1 exchange with the runtime; the whole response.
std::string http_get(uint16_t port, const std::string& target, const std::string& extra_header = "") {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_header +
                          "Connection: close\r\n\r\n";
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;) response.append(chunk, n);
    return response;
}

bool lock_is_free(const fs::path& lock_file) {
    platform::UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

class LocalRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LUMOVANE_FIXTURE_REPORT", (root_.path() / "report").c_str(), 1);
        ::setenv("LUMOVANE_FIXTURE_MODE", "", 1);
        ::setenv("LUMOVANE_FIXTURE_CALLBACK_FILE", (root_.path() / "callbacks").c_str(), 1);
        ::unsetenv("LUMOVANE_STARTUP_TRACE");
        platform::log::Config log;
        log.directory = root_.path() / "logs";
        log.file_name = "test.log";
        log.max_bytes = 1 << 24;
        log.stdout_fd = -1;
        platform::log::init(log);
        ASSERT_TRUE(delete_credential_key(kAppIdentifier).ok());
    }

    void TearDown() override {
        stop_local_runtime(state_);
        platform::log::reset();
    }

    LocalRuntimeContext context() {
        LocalRuntimeContext context = make_local_runtime_context(state_, [this](const Capability& capability) {
            std::lock_guard lock(capabilities_mutex_);
            capabilities_.push_back(capability);
            if (refuse_capability_ && capability.identifier.starts_with("local-runtime-")) {
                return platform::Status(platform::make_error("capability refused by the test"));
            }
            return platform::ok_status();
        });
        context.resource_dir = [] { return platform::Result<fs::path>(fs::path(LUMOVANE_BINARY_DIR)); };
        context.data_dir = [this] { return platform::Result<fs::path>(data_dir_); };
        context.preferred_port = 0;
        context.ready_deadline = 15s;
        context.retry_pause = 100ms;
        return context;
    }

    void set_mode(const std::string& mode) { ::setenv("LUMOVANE_FIXTURE_MODE", mode.c_str(), 1); }
    std::string log_text() { return read_file(root_.path() / "logs" / "test.log"); }
    std::vector<std::string> report() { return lines_of(read_file(root_.path() / "report")); }
    int launches() {
        int count = 0;
        for (const auto& line : report()) count += line.starts_with("argc=");
        return count;
    }
    std::string reported(const std::string& prefix) {
        for (const auto& line : report()) {
            if (line.starts_with(prefix)) return line.substr(prefix.size());
        }
        return "";
    }
    std::vector<Capability> capabilities() {
        std::lock_guard lock(capabilities_mutex_);
        return capabilities_;
    }
    void expect_stopped_state() {
        EXPECT_EQ(local_runtime_pid(state_), std::nullopt);
        EXPECT_EQ(local_runtime_port(state_), std::nullopt);
        EXPECT_EQ(startup_token(state_), std::nullopt);
        EXPECT_FALSE(state_.local_runtime_child.lock()->has_value());
        EXPECT_FALSE(state_.local_runtime_stdin.lock()->valid());
        EXPECT_FALSE(state_.runtime_lock_file.lock()->valid());
        auto url = local_runtime_url(state_);
        ASSERT_FALSE(url.ok());
        EXPECT_EQ(url.error(), "desktop sidecar port unavailable");
    }

    AppState state_;
    test_support::TempDir root_;
    fs::path data_dir_ = root_.path() / "data";
    std::mutex capabilities_mutex_;
    std::vector<Capability> capabilities_;
    bool refuse_capability_ = false;
};

TEST_F(LocalRuntimeTest, StartsReadyRuntimeAndStopsItGracefully) {
    // Values the child must not inherit, and a proxy that loopback must bypass.
    ::setenv("LUMOVANE_CREDENTIAL_KEY", "must-not-reach-the-runtime", 1);
    ::setenv("SECRET_KEY_BASE", "base", 1);
    ::setenv("RELEASE_COOKIE", "cookie", 1);
    ::setenv("ELIXIR_ERL_OPTIONS", "+sbwt none", 1);
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("LUMOVANE_STARTUP_TRACE", (root_.path() / "trace.jsonl").c_str(), 1);
    set_mode("lines=2");
    LocalRuntimeContext ctx = context();
    EXPECT_EQ(LocalRuntimeContext{}.preferred_port, kPreferredLocalRuntimePort);
    const uint16_t preferred = free_loopback_port();
    ASSERT_NE(preferred, 0);
    ctx.preferred_port = preferred;

    // Two concurrent starts run one runtime. Both threads block SIGUSR1,
    // which the runtime must not inherit.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    platform::Status first, second;
    std::thread other([&] { second = start_local_runtime(ctx); });
    first = start_local_runtime(ctx);
    other.join();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_TRUE(start_local_runtime(ctx).ok());
    EXPECT_EQ(launches(), 1);

    const uint16_t port = local_runtime_port(state_).value();
    EXPECT_EQ(port, preferred);
    const uint32_t child_pid = state_.local_runtime_child.lock()->value().id();
    EXPECT_EQ(local_runtime_pid(state_), child_pid);
    const std::string token = startup_token(state_).value();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(local_runtime_url(state_)->href(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(capabilities(), std::vector<Capability>{local_runtime_capability(port)});

    // What the runtime was given.
    EXPECT_EQ(reported("argc="), "2");
    EXPECT_EQ(reported("arg="), "start");
    EXPECT_EQ(fs::path(reported("cwd=")), fs::path(LUMOVANE_BINARY_DIR) / "desktop-release");
    auto key = resolve_credential_key(data_dir_, kAppIdentifier);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(reported("key="), key.value());
    std::vector<std::string> environment;
    for (const auto& line : report()) {
        if (line.starts_with("env=")) environment.push_back(line.substr(4));
    }
    auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    for (const std::string& entry :
         {std::string("RELEASE_MODE=interactive"), std::string("ELIXIR_ERL_OPTIONS=-kernel gethost_poolsize 1"),
          std::string("PHX_SERVER=1"), std::string("PHX_HOST=127.0.0.1"), std::string("PHX_SCHEME=http"),
          "PORT=" + std::to_string(port), std::string("LUMOVANE_DESKTOP=1"),
          std::string("LUMOVANE_RELEASE_VERSION=v1.5.0"), "LUMOVANE_DATA_DIR=" + data_dir_.string(),
          std::string("LUMOVANE_CREDENTIAL_KEY_STDIN=1"),
          "LUMOVANE_DESKTOP_PARENT_PID=" + std::to_string(::getpid()),
          "LUMOVANE_DESKTOP_STARTUP_TOKEN=" + token}) {
        EXPECT_TRUE(has(entry)) << entry;
    }
    for (const auto& entry : environment) {
        EXPECT_FALSE(entry.starts_with("LUMOVANE_CREDENTIAL_KEY=")) << entry;
        EXPECT_FALSE(entry.starts_with("SECRET_KEY_BASE=")) << entry;
        EXPECT_FALSE(entry.starts_with("RELEASE_COOKIE=")) << entry;
    }
    EXPECT_TRUE(std::any_of(environment.begin(), environment.end(),
                            [](const std::string& e) { return e.starts_with("LUMOVANE_STARTUP_ID="); }));
    // Only the three pipes and the lock file were inherited.
    std::vector<std::string> descriptors;
    for (const auto& line : report()) {
        if (line.starts_with("fd=")) descriptors.push_back(line);
    }
    const fs::path lock_file = data_dir_ / ".desktop-runtime.lock";
    ASSERT_EQ(descriptors.size(), 4u) << ::testing::PrintToString(descriptors);
    EXPECT_TRUE(descriptors[0].starts_with("fd=0 pipe:"));
    EXPECT_TRUE(descriptors[1].starts_with("fd=1 pipe:"));
    EXPECT_TRUE(descriptors[2].starts_with("fd=2 pipe:"));
    EXPECT_EQ(descriptors[3], "fd=3 " + lock_file.string());
    EXPECT_FALSE(lock_is_free(lock_file));
    // The shell ignores SIGPIPE; the runtime starts with the default and no blocked signals.
    struct sigaction shell_pipe {};
    ::sigaction(SIGPIPE, nullptr, &shell_pipe);
    EXPECT_EQ(shell_pipe.sa_handler, SIG_IGN);
    EXPECT_EQ(reported("sigpipe="), "default");
    EXPECT_EQ(reported("sigmask_empty="), "1");

    // The demo runtime's own endpoints.
    EXPECT_NE(http_get(port, "/").find("<title>Lumovane demo runtime</title>"), std::string::npos);
    // Its page in the first language asked for that it has.
    EXPECT_NE(http_get(port, "/", "Accept-Language: sv, pt-BR;q=0.9\r\n").find("<html lang=\"pt-BR\">"),
              std::string::npos);
    EXPECT_NE(http_get(port, "/__desktop/tray-status").find(" 401 "), std::string::npos);
    EXPECT_NE(http_get(port, "/__desktop/tray-status", "X-Lumovane-Desktop-Token: " + token + "\r\n")
                  .find("\"proxies\""),
              std::string::npos);
    EXPECT_NE(http_get(port, "/auth/callback?code=c1&state=s1").find(" 200 "), std::string::npos);
    EXPECT_EQ(read_file(root_.path() / "callbacks"), "code=c1&state=s1\n");

    std::vector<std::string> phases;
    for (const auto& line : lines_of(read_file(root_.path() / "trace.jsonl"))) {
        std::smatch match;
        if (std::regex_search(line, match, std::regex("\"phase\":\"([a-z_]+)\""))) phases.push_back(match[1]);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"runtime_start", "sidecar_spawned", "runtime_http_ready",
                                                 "runtime_capability_added"}));

    // A graceful end: no terminate signal (the log's record below says which).
    stop_local_runtime(state_);
    expect_stopped_state();
    EXPECT_TRUE(lock_is_free(lock_file));
    EXPECT_EQ(reported("stdin_total="), "65");
    EXPECT_EQ(reported("end="), "eof");
    const std::string log = log_text();
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(\[lumovane_desktop::runtime_sidecar\]\[INFO\] desktop sidecar exited gracefully after \d+ ms)")))
        << log;
    EXPECT_EQ(log.find("sending terminate"), std::string::npos);
    auto output = recent_local_runtime_output(state_);
    EXPECT_NE(std::find(output.begin(), output.end(), "[sidecar stdout] fixture line 2"), output.end());

    // A second stop only clears what is already empty.
    stop_local_runtime(state_);
    expect_stopped_state();
    EXPECT_EQ(log_text(), log);
    for (const char* name : {"LUMOVANE_CREDENTIAL_KEY", "SECRET_KEY_BASE", "RELEASE_COOKIE",
                             "ELIXIR_ERL_OPTIONS", "http_proxy", "HTTP_PROXY", "LUMOVANE_STARTUP_TRACE"}) {
        ::unsetenv(name);
    }
}

TEST_F(LocalRuntimeTest, FailedStartsReportTheirCause) {
    struct Case {
        const char* mode;
        std::chrono::milliseconds deadline;
        // {port} stands for the attempt's port.
        std::string expected;
    } cases[] = {
        {"exit=3", 15s,
         "sidecar exited before ready: exit status: 3; last output: [sidecar stderr] demo runtime: exiting with "
         "status 3"},
        {"signal=9", 15s,
         "sidecar exited before ready: signal: 9 (SIGKILL); last output: [sidecar stderr] demo runtime: ending by "
         "signal 9"},
        {"wrong-token", 3s,
         "timed out waiting for sidecar at 127.0.0.1:{port}; last output: [sidecar stderr] demo runtime: listening on "
         "127.0.0.1:{port}"},
        {"never-listen", 3s,
         "timed out waiting for sidecar at 127.0.0.1:{port}; last output: [sidecar stderr] demo runtime: credential "
         "key received"},
        {"report-pid=abc", 15s, "invalid sidecar pid abc: invalid digit found in string"},
    };
    for (const auto& c : cases) {
        fs::remove(root_.path() / "report");
        set_mode(c.mode);
        LocalRuntimeContext ctx = context();
        ctx.ready_deadline = c.deadline;
        auto started = start_local_runtime(ctx);
        ASSERT_FALSE(started.ok()) << c.mode;
        const std::string port = reported("env=PORT=");
        EXPECT_EQ(started.error(), std::regex_replace(c.expected, std::regex("\\{port\\}"), port)) << c.mode;
        expect_stopped_state();
        EXPECT_EQ(launches(), 1) << c.mode;
        EXPECT_TRUE(lock_is_free(data_dir_ / ".desktop-runtime.lock")) << c.mode;
    }
    EXPECT_NE(log_text().find("[ERROR] sidecar startup output:\n"), std::string::npos);
    EXPECT_TRUE(capabilities().empty());
}

TEST_F(LocalRuntimeTest, ClaimedPortIsRetriedThreeTimes) {
    set_mode("port-claimed");
    auto failed = start_local_runtime(context());
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.failed_with(LocalStartFailure::port_claimed));
    const std::string port = reported("env=PORT=");
    EXPECT_EQ(failed.error().find(std::string(kPortClaimedMessage) +
                                  "; sidecar exited before ready: exit status: 1; [sidecar stderr] ** (RuntimeError) "
                                  "failed to start HTTP listener on port "),
              0u)
        << failed.error();
    EXPECT_EQ(launches(), 3);
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARN] retrying transient desktop sidecar startup failure (1/3): " +
                       std::string(kPortClaimedMessage)),
              std::string::npos);
    EXPECT_NE(log.find("(2/3)"), std::string::npos);
    EXPECT_EQ(log.find("(3/3)"), std::string::npos);

    fs::remove(root_.path() / "report");
    fs::remove(data_dir_ / "fixture-launch-count");
    set_mode("port-claimed=1");
    auto recovered = start_local_runtime(context());
    ASSERT_TRUE(recovered.ok()) << recovered.error();
    EXPECT_EQ(launches(), 2);
}

TEST_F(LocalRuntimeTest, RefusalsBeforeTheChildStarts) {
    // A missing release program.
    LocalRuntimeContext missing = context();
    missing.resource_dir = [this] { return platform::Result<fs::path>(root_.path()); };
    auto launched = start_local_runtime(missing);
    ASSERT_FALSE(launched.ok());
    EXPECT_EQ(launched.error(), "failed to launch desktop sidecar at " +
                                    (root_.path() / "desktop-release" / "bin" / "lumovane_desktop").string() +
                                    ": No such file or directory (os error 2)");
    expect_stopped_state();
    EXPECT_TRUE(lock_is_free(data_dir_ / ".desktop-runtime.lock"));

    // Another owner of the data directory.
    {
        platform::UniqueFd holder(::open((data_dir_ / ".desktop-runtime.lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        const auto started = Clock::now();
        auto locked = start_local_runtime(context());
        const auto waited = Clock::now() - started;
        ASSERT_FALSE(locked.ok());
        EXPECT_EQ(locked.error(), "another Lumovane desktop runtime owns this data directory");
        EXPECT_GE(waited, 1900ms);
        EXPECT_LT(waited, 10s) << "the wait for the lock was not bounded";
        expect_stopped_state();
    }

    // Encrypted data without a stored key (the attempts above made one).
    ASSERT_TRUE(delete_credential_key(kAppIdentifier).ok());
    std::ofstream(data_dir_ / "benchmark.json") << "{}";
    auto refused = start_local_runtime(context());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kCredentialKeyMissingText);
    // The kind survives the start's propagation, so the failure page offers the reset.
    EXPECT_TRUE(refused.failed_with(CredentialFailure::key_unusable));
    expect_stopped_state();
    EXPECT_FALSE(fs::exists(root_.path() / "report"));
}

// A data directory the shell may not write, or may not make, fails the start
// with the system's text and names the directory for the failure page;
// a file in its place is no such refusal and names nothing.
TEST_F(LocalRuntimeTest, ADataDirectoryThatCannotBeWrittenIsNamed) {
    const std::string refused = platform::os_error_text(::geteuid() == 0 ? EPERM : EACCES);
    const struct {
        const char* name;
        const char* locked;  // the folder below the test's root kept unwritable
        const char* data;    // the data directory below the test's root
        bool named;
        std::string says;
    } cases[] = {
        {"the directory itself", "a/data", "a/data", true, refused},
        {"its parent, the directory not made yet", "b", "b/data", true, refused},
        {"a file in its place", "", "c/data", false, platform::os_error_text(ENOTDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data_dir_ = root_.path() / c.data;
        std::optional<test_support::Unwritable> locked;
        if (*c.locked) {
            fs::create_directories(root_.path() / c.locked);
            locked.emplace(root_.path() / c.locked);
            ASSERT_TRUE(locked->ok());
        } else {
            fs::create_directories(data_dir_.parent_path());
            std::ofstream(data_dir_) << "not a folder";
        }
        auto failed = start_local_runtime(context());
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error(), c.says);
        EXPECT_EQ(failed.failed_with(LocalStartFailure::data_dir_unwritable), c.named);
        EXPECT_EQ(failed.error_value().parts,
                  c.named ? std::vector<std::string>{data_dir_.string()} : std::vector<std::string>{});
        expect_stopped_state();
        EXPECT_FALSE(fs::exists(root_.path() / "report")) << "the runtime was started";
    }
}

TEST_F(LocalRuntimeTest, CredentialRecoveryAndCapabilityRefusal) {
    set_mode("credential-recovery");
    ASSERT_TRUE(start_local_runtime(context()).ok());
    const uint16_t port = local_runtime_port(state_).value();
    EXPECT_EQ(capabilities(), (std::vector<Capability>{credential_recovery_capability(port),
                                                       local_runtime_capability(port)}));
    EXPECT_EQ(credential_recovery_state(state_),
              CredentialRecoveryState::pending(CredentialRecoveryKind::RuntimeRequested));
    stop_local_runtime(state_);

    // The next attempt clears the request; a refused capability stops the runtime.
    set_mode("");
    refuse_capability_ = true;
    auto refused = start_local_runtime(context());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "capability refused by the test");
    EXPECT_EQ(credential_recovery_state(state_), CredentialRecoveryState::none());
    expect_stopped_state();
    EXPECT_EQ(reported("end="), "eof");
}

TEST_F(LocalRuntimeTest, StateDuringTheReadinessWait) {
    // Long enough to look at the state before the runtime is ready, even
    // when a loaded machine is slow to spawn it.
    set_mode("delay=5000");
    platform::Status started;
    std::thread starter([&] { started = start_local_runtime(context()); });
    std::optional<platform::url::Url> url;
    for (const auto deadline = Clock::now() + 30s; !url && Clock::now() < deadline;) {
        if (auto u = local_runtime_url(state_); u.ok() && state_.local_runtime_child.lock()->has_value())
            url = u.value();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "http://127.0.0.1:" + std::to_string(local_runtime_port(state_).value()) + "/");
    EXPECT_EQ(local_runtime_pid(state_), std::nullopt);
    EXPECT_TRUE(startup_token(state_).has_value());
    starter.join();
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(local_runtime_pid(state_).has_value());
}

// A stop that takes the child during the readiness wait ends the start at
// once instead of probing a port nobody will answer until the deadline.
TEST_F(LocalRuntimeTest, StopDuringTheReadinessWaitEndsTheStart) {
    set_mode("never-listen");
    platform::Status started;
    Clock::time_point ended;
    std::thread starter([&] {
        started = start_local_runtime(context());
        ended = Clock::now();
    });
    for (const auto deadline = Clock::now() + 30s;
         !state_.local_runtime_child.lock()->has_value() && Clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(state_.local_runtime_child.lock()->has_value());
    const auto stop_began = Clock::now();
    std::thread stopper([this] { stop_local_runtime(state_); });
    starter.join();
    stopper.join();
    // The readiness deadline is 15 s.
    EXPECT_LT(ended - stop_began, 8s) << "the wait went on after its child was taken";
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), kStoppedBeforeReadyMessage);
    expect_stopped_state();
}

TEST_F(LocalRuntimeTest, OutputThatIsNotUtf8IsDrained) {
    set_mode("invalid-utf8");
    auto started = start_local_runtime(context());
    ASSERT_TRUE(started.ok()) << started.error();
    auto output = recent_local_runtime_output(state_);
    EXPECT_NE(std::find(output.begin(), output.end(),
                        "[sidecar stderr] read error: stream did not contain valid UTF-8"),
              output.end());
}

TEST_F(LocalRuntimeTest, StopEscalatesToTerminate) {
    set_mode("ignore-eof");
    ASSERT_TRUE(start_local_runtime(context()).ok());
    const auto started = Clock::now();
    stop_local_runtime(state_);
    const auto took = Clock::now() - started;
    // Which escalation ended it the log says; the time only shows it was bounded.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 30s);
    const std::string log = log_text();
    EXPECT_NE(log.find("[WARN] desktop sidecar did not exit within 5000 ms; sending terminate"), std::string::npos);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"(exited after terminate in (\d+) ms total)"))) << log;
    EXPECT_GE(std::stoi(match[1]), 5000);
    expect_stopped_state();
}

TEST_F(LocalRuntimeTest, StopEscalatesToKill) {
    set_mode("ignore-eof,ignore-term");
    ASSERT_TRUE(start_local_runtime(context()).ok());
    const auto started = Clock::now();
    stop_local_runtime(state_);
    const auto took = Clock::now() - started;
    EXPECT_GE(took, 7s);
    EXPECT_LT(took, 30s);
    const std::string log = log_text();
    EXPECT_NE(log.find("did not exit within 5000 ms; sending terminate"), std::string::npos);
    EXPECT_NE(log.find("[WARN] desktop sidecar did not exit within 2000 ms after terminate; forcing shutdown"),
              std::string::npos);
    EXPECT_EQ(log.find("exited after terminate"), std::string::npos);
    EXPECT_EQ(reported("end="), "");  // killed: no orderly end
    expect_stopped_state();
    EXPECT_TRUE(lock_is_free(data_dir_ / ".desktop-runtime.lock"));
}

TEST_F(LocalRuntimeTest, SignalsGoToTheReportedProcess) {
    set_mode("ignore-eof,report-pid=helper");
    ASSERT_TRUE(start_local_runtime(context()).ok());
    const uint32_t helper = static_cast<uint32_t>(std::stoul(reported("helper=")));
    const uint32_t child = state_.local_runtime_child.lock()->value().id();
    EXPECT_EQ(local_runtime_pid(state_), helper);
    EXPECT_NE(helper, child);
    stop_local_runtime(state_);
    // The helper got the terminate signal and ended; the runtime then ended by
    // itself and was reaped through its handle, never signalled.
    EXPECT_EQ(reported("term_received="), "");
    EXPECT_EQ(reported("end="), "helper-exited");
    EXPECT_NE(log_text().find("exited after terminate in "), std::string::npos);
    expect_stopped_state();
}

// A reported process that is gone while the shell's own child keeps running:
// the child gets the same escalation and limits, so the stop stays bounded.
TEST_F(LocalRuntimeTest, StopIsBoundedWhenTheReportedProcessIsGone) {
    // No process has this id (it lies above every pid_max).
    const std::string gone = "report-pid=2147483646";
    struct Case {
        const char* name;
        std::string mode;
        const char* last_record;  // the stop's last log record
        std::chrono::milliseconds at_least, below;
    } cases[] = {
        {"child ends on TERM", "ignore-eof," + gone, "exited after terminate in ", 800ms, 20s},
        {"child ignores TERM", "ignore-eof,ignore-term," + gone,
         "did not exit within 500 ms after terminate; forcing shutdown", 1300ms, 20s},
    };
    // The limits are shortened here; the escalation tests above keep the real ones.
    set_local_runtime_stop_limits({800ms, 500ms});
    if (local_runtime_stop_limits().graceful != 800ms)
        GTEST_SKIP() << "stop limits are fixed in builds without test hooks";
    for (const auto& c : cases) {
        const std::size_t log_before = log_text().size();
        set_mode(c.mode);
        ASSERT_TRUE(start_local_runtime(context()).ok()) << c.name;
        ASSERT_EQ(local_runtime_pid(state_), std::optional<uint32_t>(2147483646u)) << c.name;
        const pid_t child = static_cast<pid_t>(state_.local_runtime_child.lock()->value().id());

        const auto started = Clock::now();
        std::thread stopper([this] { stop_local_runtime(state_); });
        while (Clock::now() - started < 30s && local_runtime_port(state_)) std::this_thread::sleep_for(10ms);
        const auto took = Clock::now() - started;
        // Unblock a stop that waits without a limit, so the test itself ends.
        if (local_runtime_port(state_)) ::kill(child, SIGKILL);
        stopper.join();

        EXPECT_GE(took, c.at_least) << c.name;
        EXPECT_LT(took, c.below) << c.name << ": the stop was not bounded";
        const std::string log = log_text().substr(log_before);
        EXPECT_NE(log.find("did not exit within 800 ms; sending terminate"), std::string::npos) << c.name << log;
        EXPECT_NE(log.find(c.last_record), std::string::npos) << c.name << log;
        expect_stopped_state();
        EXPECT_TRUE(lock_is_free(data_dir_ / ".desktop-runtime.lock")) << c.name;
    }
    set_local_runtime_stop_limits({});
}

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!test_support::process_gone(pid) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return test_support::process_gone(pid);
}

// A process the runtime leaves behind with its output pipes open, ignoring
// TERM: the stop still ends within its bound, and the process goes with the
// runtime's group.
TEST_F(LocalRuntimeTest, StopEndsWhatTheRuntimeLeftHoldingItsOutput) {
    struct Case {
        const char* name;
        const char* mode;
        const char* stop_record;  // how the runtime itself ended
    } cases[] = {
        {"runtime ends on request", "stray-child", "exited gracefully after "},
        {"runtime ends on TERM", "ignore-eof,stray-child", "exited after terminate in "},
        {"runtime killed", "ignore-eof,ignore-term,stray-child", "after terminate; forcing shutdown"},
    };
    set_local_runtime_stop_limits({800ms, 500ms});
    if (local_runtime_stop_limits().graceful != 800ms)
        GTEST_SKIP() << "stop limits are fixed in builds without test hooks";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_.path() / "report");
        const std::size_t log_before = log_text().size();
        set_mode(c.mode);
        ASSERT_TRUE(start_local_runtime(context()).ok());
        const pid_t stray = static_cast<pid_t>(std::stol(reported("stray=")));
        ASSERT_FALSE(test_support::process_gone(stray));

        const auto started = Clock::now();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            stop_local_runtime(state_);
            stopped = true;
        });
        while (!stopped && Clock::now() - started < 30s) std::this_thread::sleep_for(10ms);
        const auto took = Clock::now() - started;
        // Unblock a stop that waits for the pipes without a bound, so the test ends.
        if (!stopped) ::kill(stray, SIGKILL);
        stopper.join();

        EXPECT_LT(took, 20s) << "the stop was not bounded";
        EXPECT_TRUE(wait_gone(stray, 20s)) << "what the runtime left behind still runs";
        const std::string log = log_text().substr(log_before);
        EXPECT_NE(log.find(c.stop_record), std::string::npos) << log;
        expect_stopped_state();
        EXPECT_TRUE(lock_is_free(data_dir_ / ".desktop-runtime.lock"));
        if (!test_support::process_gone(stray)) ::kill(stray, SIGKILL);
    }
    set_local_runtime_stop_limits({});
}

// A runtime that has already ended when the stop comes: nothing is waited
// for and no graceful exit is recorded; its child is reaped.
TEST_F(LocalRuntimeTest, StopOfARuntimeAlreadyGoneRecordsNoGracefulExit) {
    ASSERT_TRUE(start_local_runtime(context()).ok());
    const pid_t child = static_cast<pid_t>(state_.local_runtime_child.lock()->value().id());
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Gone as its parent sees it: a killed process with threads shows as a
    // zombie before the last of them has ended, and only then can it be
    // waited for.
    auto ended = [this] {
        auto status = state_.local_runtime_child.lock()->value().peek_exit();
        return status.ok() && status->has_value();
    };
    const auto kill_sent = Clock::now();
    while (!ended() && Clock::now() - kill_sent < 30s) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(ended()) << "the killed runtime never ended";
    const auto started = Clock::now();
    stop_local_runtime(state_);
    // Well short of the 5 s a graceful end is given.
    EXPECT_LT(Clock::now() - started, 4s);
    const std::string log = log_text();
    EXPECT_EQ(log.find("exited gracefully"), std::string::npos) << log;
    EXPECT_NE(log.find("[INFO] desktop sidecar had already exited: signal: 9 (SIGKILL)"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child))) << "the child was not reaped";
    expect_stopped_state();
}

// A ready runtime that ends by itself is noticed (its end reaches the main
// loop), cleared away and reported once, with its status and last output,
// and logged with its status alone; one that is stopped on purpose is not
// reported.
TEST_F(LocalRuntimeTest, AnUnaskedEndIsNoticedAndReported) {
    std::mutex mutex;
    std::vector<std::string> reports;
    auto with_report = [&] {
        LocalRuntimeContext ctx = context();
        ctx.on_unexpected_exit = [&](const std::string& text) {
            std::lock_guard lock(mutex);
            reports.push_back(text);
        };
        return ctx;
    };
    auto report_count = [&] {
        std::lock_guard lock(mutex);
        return reports.size();
    };
    struct Case {
        const char* name;
        const char* mode;
    } cases[] = {
        {"alone", "lines=2"},
        {"with a process holding its output", "lines=2,stray-child"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root_.path() / "report");
        {
            std::lock_guard lock(mutex);
            reports.clear();
        }
        const std::size_t log_before = log_text().size();
        set_mode(c.mode);
        ASSERT_TRUE(start_local_runtime(with_report()).ok());
        const pid_t child = static_cast<pid_t>(state_.local_runtime_child.lock()->value().id());
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_TRUE(test_support::pump_until([&] { return report_count() > 0; }, std::chrono::seconds(30)))
            << "the end went unnoticed";
        std::string text;
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(reports.size(), 1u);
            text = reports[0];
        }
        EXPECT_EQ(text.find("desktop runtime exited unexpectedly: signal: 9 (SIGKILL); last output:\n"), 0u) << text;
        EXPECT_NE(text.find("\n[sidecar stdout] fixture line 2"), std::string::npos) << text;
        // The record names the end alone: the runtime's lines were logged as they came.
        const std::string log = log_text().substr(log_before);
        EXPECT_NE(log.find("[lumovane_desktop::runtime_sidecar][ERROR] desktop runtime exited unexpectedly: "
                           "signal: 9 (SIGKILL)\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("last output:"), std::string::npos) << log;
        EXPECT_EQ(log.find("fixture line 2"), std::string::npos) << log;
        EXPECT_EQ(log.find("exited gracefully"), std::string::npos) << log;
        expect_stopped_state();
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(child))) << "the child stayed a zombie";
        if (const std::string stray = reported("stray="); !stray.empty()) {
            EXPECT_TRUE(wait_gone(static_cast<pid_t>(std::stol(stray)), 20s));
        }
    }

    // Asked to stop: no report, however long the loop runs afterwards.
    {
        std::lock_guard lock(mutex);
        reports.clear();
    }
    set_mode("");
    ASSERT_TRUE(start_local_runtime(with_report()).ok());
    stop_local_runtime(state_);
    test_support::pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(report_count(), 0u);
}

TEST_F(LocalRuntimeTest, StopWithoutRuntimeClearsState) {
    set_local_runtime_port(state_, 4000);
    set_startup_token(state_, std::string(32, 'e'));
    fs::create_directories(data_dir_);
    *state_.runtime_lock_file.lock() =
        platform::UniqueFd(::open((data_dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    stop_local_runtime(state_);
    expect_stopped_state();
    EXPECT_EQ(log_text(), "");
}

}  // namespace
}  // namespace lumovane
