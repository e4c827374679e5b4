#include "src/runtime/local/launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "context/app_identity.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/utf8.h"
#include "platform/core/write_hold.h"
#include "platform/process/spawn_setup.h"
#include "platform/url/url.h"
#include "src/runtime/local/launch.h"
#include "src/runtime/local/texts.h"

extern char** environ;

#ifndef LUMOVANE_RUNTIME_RELEASE_VERSION
#define LUMOVANE_RUNTIME_RELEASE_VERSION ""
#endif

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::UniqueFd;
using platform::process::SpawnActions;
using platform::process::SpawnAttributes;

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

Result<uint16_t> bind_loopback(uint16_t port) {
    UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd) return platform::os_error(errno);
    int on = 1;
    if (::setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return platform::os_error(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_fd.get(), 1) != 0) {
        return platform::os_error(errno);
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return platform::os_error(errno);
    }
    return ntohs(address.sin_port);
}

// Moves a descriptor to 4 or above, so that none of the child's dup2 steps
// onto 0..3 can overwrite a descriptor a later step still needs.
platform::Status lift(UniqueFd& fd) {
    if (fd.get() >= 4) return platform::ok_status();
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 4);
    if (moved < 0) return platform::os_error(errno);
    fd.reset(moved);
    return platform::ok_status();
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return platform::os_error(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

const std::vector<std::string_view> kLocalRuntimeRemovedEnvironment = {
    "BINDIR", "DNS_CLUSTER_QUERY", "ELIXIR_ERL_OPTIONS", "EMU", "ERL_AFLAGS", "ERL_EPMD_ADDRESS",
    "ERL_EPMD_PORT", "ERL_FLAGS", "ERL_INETRC", "ERL_LIBS", "ERL_ZFLAGS", "LUMOVANE_CREDENTIAL_KEY",
    "LUMOVANE_ERL_MAX_PORTS", "LUMOVANE_ERL_PROCESS_LIMIT", "PHX_PORT", "PROGNAME",
    "RELEASE_BOOT_SCRIPT", "RELEASE_BOOT_SCRIPT_CLEAN", "RELEASE_COMMAND", "RELEASE_COOKIE",
    "RELEASE_DISTRIBUTION", "RELEASE_NAME", "RELEASE_NODE", "RELEASE_PROG",
    "RELEASE_REMOTE_VM_ARGS", "RELEASE_ROOT", "RELEASE_SYS_CONFIG", "RELEASE_TMP",
    "RELEASE_VM_ARGS", "RELEASE_VSN", "ROOTDIR", "SECRET_KEY_BASE",
};

std::vector<std::string> local_runtime_set_environment(const LocalRuntimeEnvironmentValues& values) {
    return {
        "RELEASE_MODE=interactive",
        "ELIXIR_ERL_OPTIONS=-kernel gethost_poolsize 1",
        "PHX_SERVER=1",
        "PHX_HOST=127.0.0.1",
        "PHX_SCHEME=http",
        "PORT=" + std::to_string(values.port),
        "LUMOVANE_DESKTOP=1",
        "LUMOVANE_RELEASE_VERSION=" + values.release_version,
        "LUMOVANE_DATA_DIR=" + values.data_dir,
        "LUMOVANE_CREDENTIAL_KEY_STDIN=1",
        "LUMOVANE_DESKTOP_PARENT_PID=" + std::to_string(values.parent_pid),
        "LUMOVANE_DESKTOP_STARTUP_TOKEN=" + values.startup_token,
        "LUMOVANE_STARTUP_ID=" + values.startup_id,
    };
}

std::vector<std::string> local_runtime_environment(const std::vector<std::string>& inherited,
                                                   const LocalRuntimeEnvironmentValues& values) {
    std::vector<std::string> set = local_runtime_set_environment(values);
    std::vector<std::string> result;
    result.reserve(inherited.size() + set.size());
    for (const auto& entry : inherited) {
        std::string_view name = env_name(entry);
        bool removed = std::find(kLocalRuntimeRemovedEnvironment.begin(), kLocalRuntimeRemovedEnvironment.end(),
                                 name) != kLocalRuntimeRemovedEnvironment.end();
        bool replaced = std::any_of(set.begin(), set.end(),
                                    [&](const std::string& s) { return env_name(s) == name; });
        if (!removed && !replaced) result.push_back(entry);
    }
    for (auto& entry : set) result.push_back(std::move(entry));
    return result;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

Result<uint16_t> probe_loopback_port(uint16_t port) { return bind_loopback(port); }

Result<uint16_t> choose_local_runtime_port(uint16_t preferred, std::optional<uint16_t> remembered,
                                           const LoopbackPortProbe& probe) {
    // A port the web engine refuses would leave the window blank.
    const auto usable = [](uint16_t port) { return port != 0 && !platform::url::is_bad_port(port); };
    if (remembered && usable(*remembered)) {
        auto bound = probe(*remembered);
        if (bound.ok()) return bound;
    }
    if (usable(preferred) && preferred != remembered) {
        auto bound = probe(preferred);
        if (bound.ok()) return bound;
    }
    // The system hands out ports from a range of its settings, which may
    // hold some the engine refuses.
    constexpr int kAssignedTries = 8;
    for (int tried = 1;; ++tried) {
        auto bound = TRY(probe(0));
        if (usable(bound)) return bound;
        if (tried == kAssignedTries) return make_error("the system gave only ports the web engine refuses to load");
    }
}

std::optional<uint16_t> parse_remembered_local_runtime_port(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535 || platform::url::is_bad_port(static_cast<uint16_t>(port))) return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::optional<uint16_t> read_remembered_local_runtime_port(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / std::string(kLocalRuntimePortFileName);
    // Only a small regular file is read: nothing else may hold up the start.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 16) return std::nullopt;
    auto text = platform::file_io::read_whole(path);
    if (!text.ok()) return std::nullopt;
    return parse_remembered_local_runtime_port(text.value());
}

platform::Status remember_local_runtime_port(const std::filesystem::path& data_dir, uint16_t port) {
    if (read_remembered_local_runtime_port(data_dir) == port) return platform::ok_status();
    // Never while the data directory is being archived.
    auto permit = TRY(platform::permit_write(data_dir));
    return platform::file_io::atomic_replace(data_dir / std::string(kLocalRuntimePortFileName),
                                             std::to_string(port) + "\n");
}

Result<UniqueFd> lock_runtime_data_dir(const std::filesystem::path& lock_file,
                                       std::chrono::milliseconds limit) {
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return platform::os_error(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            return make_error("failed to lock desktop runtime at " + lock_file.string() + ": " +
                              platform::os_error_text(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_error("another Lumovane desktop runtime owns this data directory");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string local_runtime_release_version() {
    std::string_view fixed = platform::utf8::trim_white_space(LUMOVANE_RUNTIME_RELEASE_VERSION);
    if (!fixed.empty()) return std::string(fixed);
    return std::string(kAppVersion);
}

Result<LocalRuntimeProcess> launch_local_runtime_process(const std::filesystem::path& program,
                                                         const std::filesystem::path& working_dir,
                                                         const std::vector<std::string>& environment, int lock_fd) {
    Pipe input = TRY(make_pipe());
    Pipe output = TRY(make_pipe());
    Pipe errors = TRY(make_pipe());
    TRY_STATUS(lift(input.read));
    TRY_STATUS(lift(output.write));
    TRY_STATUS(lift(errors.write));
    UniqueFd lifted_lock;
    if (lock_fd < 4) {
        lifted_lock.reset(::fcntl(lock_fd, F_DUPFD_CLOEXEC, 4));
        if (!lifted_lock) return platform::os_error(errno);
        lock_fd = lifted_lock.get();
    }

    std::error_code error;
    const std::filesystem::path absolute_program = std::filesystem::absolute(program, error);
    if (error) return make_error(platform::os_error_text(error));

    // Only the three pipes and the lock file reach the runtime: dup2 onto a
    // new number clears close-on-exec there, and everything from 4 up is
    // closed whatever flags other code left on its descriptors.
    SpawnActions actions;
    int rc = posix_spawn_file_actions_adddup2(actions.get(), input.read.get(), 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), 2);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions.get(), lock_fd, 3);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 4);
    if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(actions.get(), working_dir.c_str());
    if (rc != 0) return platform::os_error(rc);

    // The shell ignores SIGPIPE; the runtime starts with the default
    // disposition and no blocked signals, as a freshly started program would.
    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t mask;
    sigemptyset(&mask);
    rc = posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attributes.get(), &mask);
    // A process group of its own, led by the runtime: its stop reaches what
    // the runtime starts, and a signal meant for the shell's group does not
    // reach the runtime behind the shell's back.
    if (rc == 0) rc = posix_spawnattr_setpgroup(attributes.get(), 0);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(attributes.get(),
                                      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    if (rc != 0) return platform::os_error(rc);

    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string program_text = absolute_program.string();
    char start_argument[] = "start";
    char* argv[] = {program_text.data(), start_argument, nullptr};

    pid_t pid = -1;
    // glibc reports a failure in the child before exec (chdir, dup2, exec
    // itself) as the return value.
    rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attributes.get(), argv,
                       envp.data());
    if (rc != 0) return platform::os_error(rc);

    return LocalRuntimeProcess{platform::process::ChildProcess(pid), std::move(input.write), std::move(output.read),
                               std::move(errors.read)};
}

}  // namespace lumovane
