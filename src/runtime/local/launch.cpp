/*
 * Supplies the steps of starting the local runtime: choosing and remembering a port, locking the
 * data directory, building the child's environment and spawning the process with its pipes. The
 * functions share no mutable state, so the caller sets the order and passes results along: the
 * port goes into the environment values, and the lock's descriptor goes to the spawn. Failures
 * come back as results, except that an unusable port record simply counts as none.
 */
#include "src/runtime/local/launch.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include "platform/url/url.h"
#include "src/runtime/local/launch.h"
#include "src/runtime/local/texts.h"

extern char** environ;

#ifndef LUMOVANE_RUNTIME_RELEASE_VERSION
// When the build defines no version, the empty text makes local_runtime_release_version fall back
// to the app version.
#define LUMOVANE_RUNTIME_RELEASE_VERSION ""
#endif

namespace lumovane {
namespace {

using platform::make_error;
using platform::Result;
using platform::UniqueFd;

// An entry without "=" is returned whole, since find then gives npos.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The socket closes on return, so the port is only known to have been free at that moment. Another
// process can still take it before the runtime binds it.
Result<uint16_t> bind_loopback(uint16_t port) {
    UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_fd) return platform::os_error(errno);
    int on = 1;
    // Without this, connections of an earlier run still in TIME_WAIT could make its port look
    // taken.
    if (::setsockopt(socket_fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return platform::os_error(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding alone is not enough proof: with SO_REUSEADDR, Linux lets two sockets bind one port
    // as long as neither listens.
    if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_fd.get(), 1) != 0) {
        return platform::os_error(errno);
    }
    // For port 0 the number the system assigned is known only after the bind, so it is read back
    // from the socket.
    socklen_t length = sizeof address;
    if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return platform::os_error(errno);
    }
    return ntohs(address.sin_port);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other programs the shell starts. A stray copy of a
    // write end would keep its reader from ever seeing end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return platform::os_error(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

// Names are matched exactly, including case. ELIXIR_ERL_OPTIONS is also among the set names, so
// the inherited value is dropped and the runtime gets the fixed one.
const std::vector<std::string_view> kLocalRuntimeRemovedEnvironment = {
    "BINDIR", "DNS_CLUSTER_QUERY", "ELIXIR_ERL_OPTIONS", "EMU", "ERL_AFLAGS", "ERL_EPMD_ADDRESS",
    "ERL_EPMD_PORT", "ERL_FLAGS", "ERL_INETRC", "ERL_LIBS", "ERL_ZFLAGS", "LUMOVANE_CREDENTIAL_KEY",
    "LUMOVANE_ERL_MAX_PORTS", "LUMOVANE_ERL_PROCESS_LIMIT", "PHX_PORT", "PROGNAME",
    "RELEASE_BOOT_SCRIPT", "RELEASE_BOOT_SCRIPT_CLEAN", "RELEASE_COMMAND", "RELEASE_COOKIE",
    "RELEASE_DISTRIBUTION", "RELEASE_NAME", "RELEASE_NODE", "RELEASE_PROG",
    "RELEASE_REMOTE_VM_ARGS", "RELEASE_ROOT", "RELEASE_SYS_CONFIG", "RELEASE_TMP",
    "RELEASE_VM_ARGS", "RELEASE_VSN", "ROOTDIR", "SECRET_KEY_BASE",
};

// The credential key is deliberately absent from these values: the caller writes it to the
// runtime's standard input after the launch.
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
        // Dropping replaced names avoids duplicates, whose meaning would depend on the reader. An
        // inherited "PORT=80" goes, and only the "PORT=" entry built from the values remains.
        bool replaced = std::any_of(set.begin(), set.end(),
                                    [&](const std::string& s) { return env_name(s) == name; });
        if (!removed && !replaced) result.push_back(entry);
    }
    // The set entries are moved only now, because the loop above still compares against their
    // names.
    for (auto& entry : set) result.push_back(std::move(entry));
    return result;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> entries;
    // environ can itself be null, for example after clearenv. The walk takes no lock, so no other
    // thread may change the environment meanwhile.
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

Result<uint16_t> probe_loopback_port(uint16_t port) { return bind_loopback(port); }

Result<uint16_t> choose_local_runtime_port(uint16_t preferred, std::optional<uint16_t> remembered,
                                           const LoopbackPortProbe& probe) {
    // A port the web engine refuses would leave the window blank.
    const auto usable = [](uint16_t port) { return port != 0 && !platform::url::is_bad_port(port); };
    // A failed probe of the remembered port is not reported; the choice just moves on.
    if (remembered && usable(*remembered)) {
        auto bound = probe(*remembered);
        if (bound.ok()) return bound;
    }
    // The comparison avoids probing the same port twice. With nothing remembered it is true, and a
    // preferred port of 0 is already ruled out by usable.
    if (usable(preferred) && preferred != remembered) {
        auto bound = probe(preferred);
        if (bound.ok()) return bound;
    }
    // The system hands out ports from a range of its settings, which may
    // hold some the engine refuses.
    constexpr int kAssignedTries = 8;
    // Only a refused port leads to another try, up to eight in all. An error from the probe itself
    // returns at once.
    for (int tried = 1;; ++tried) {
        auto bound = TRY(probe(0));
        if (usable(bound)) return bound;
        if (tried == kAssignedTries) return make_error("the system gave only ports the web engine refuses to load");
    }
}

std::optional<uint16_t> parse_remembered_local_runtime_port(std::string_view text) {
    // Just one line feed is taken off, so "4000\n" parses, while "4000\r\n" fails at the carriage
    // return.
    if (text.ends_with('\n')) text.remove_suffix(1);
    // Five digits give at most 99999, which cannot overflow the 32-bit sum. "65536" gets through
    // here and is refused by the range check below.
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
    // A valid record needs at most six bytes, five digits and a line feed. The type check matters
    // because opening a FIFO could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > 16) return std::nullopt;
    auto text = platform::file_io::read_whole(path);
    if (!text.ok()) return std::nullopt;
    return parse_remembered_local_runtime_port(text.value());
}

platform::Status remember_local_runtime_port(const std::filesystem::path& data_dir, uint16_t port) {
    // A missing or unusable record compares unequal to the port, so it is rewritten. An unchanged
    // one needs neither a write nor a permit.
    if (read_remembered_local_runtime_port(data_dir) == port) return platform::ok_status();
    // Never while the data directory is being archived.
    auto permit = TRY(platform::permit_write(data_dir));
    // The permit stays in scope until the replacement is done.
    return platform::file_io::atomic_replace(data_dir / std::string(kLocalRuntimePortFileName),
                                             std::to_string(port) + "\n");
}

// The lock belongs to the open file, so the caller must keep the returned descriptor for as long
// as it needs the lock.
Result<UniqueFd> lock_runtime_data_dir(const std::filesystem::path& lock_file,
                                       std::chrono::milliseconds limit) {
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return platform::os_error(errno);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // A blocking flock could wait past the limit, so each try returns at once and the loop
        // does the waiting.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            return make_error("failed to lock desktop runtime at " + lock_file.string() + ": " +
                              platform::os_error_text(errno));
        }
        // The deadline is checked after a try, so even a limit of zero makes one attempt. The
        // steady clock keeps changes of the system time from altering the wait.
        if (std::chrono::steady_clock::now() >= deadline) {
            return make_error("another Lumovane desktop runtime owns this data directory");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string local_runtime_release_version() {
    // A build version made only of white space counts as empty too.
    std::string_view fixed = platform::utf8::trim_white_space(LUMOVANE_RUNTIME_RELEASE_VERSION);
    if (!fixed.empty()) return std::string(fixed);
    return std::string(kAppVersion);
}

Result<LocalRuntimeProcess> launch_local_runtime_process(const std::filesystem::path& program,
                                                         const std::filesystem::path& working_dir,
                                                         const std::vector<std::string>& environment, int lock_fd) {
    // If a later step fails, the pipes made so far close themselves on return.
    Pipe input = TRY(make_pipe());
    Pipe output = TRY(make_pipe());
    Pipe errors = TRY(make_pipe());
    // Only the three pipes and the lock file reach the runtime. A process
    // group of its own, led by the runtime: its stop reaches what the runtime
    // starts, and a signal meant for the shell's group does not reach the
    // runtime behind the shell's back.
    auto child = TRY(platform::process::spawn({
        .argv = {program.string(), "start"},
        .environment = environment,
        .descriptors = {{0, input.read.get()}, {1, output.write.get()}, {2, errors.write.get()}, {3, lock_fd}},
        .working_dir = working_dir,
        .own_process_group = true,
    }));
    // Only the shell's ends are handed on. The child's ends close here with their Pipe objects; if
    // the shell kept the output write ends, its readers would not see end of file when the runtime
    // exits. The runtime's descriptor 3 refers to the same open lock file, so the lock can outlive
    // the shell's own descriptor.
    return LocalRuntimeProcess{std::move(child), std::move(input.write), std::move(output.read),
                               std::move(errors.read)};
}

}  // namespace lumovane
