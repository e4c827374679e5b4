// Pure rules of the local runtime start: texts, the ready report, the
// child's environment, the port rule and the lock.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/unique_fd.h"
#include "src/runtime/local/launch.h"
#include "src/runtime/local/local_runtime.h"
#include "src/runtime/local/readiness.h"
#include "src/runtime/local/texts.h"
#include "tests/support/files.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;

// White space around the number and one leading plus are accepted. 4294967295 is the largest
// 32-bit value and one more is too large. In "99999999999x" the overflow is met before the letter,
// so the text reports size and not an invalid digit.
TEST(RuntimeTextTest, UnsignedParse) {
    struct Case {
        std::string text;
        std::optional<uint32_t> value;
        std::string error;
    } cases[] = {
        {" 4242 ", 4242u, ""},
        {"+7", 7u, ""},
        {"4294967295", 4294967295u, ""},
        {"abc", std::nullopt, "invalid digit found in string"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"  ", std::nullopt, "cannot parse integer from empty string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-1", std::nullopt, "invalid digit found in string"},
        {"4294967296", std::nullopt, "number too large to fit in target type"},
        {"99999999999x", std::nullopt, "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_local_runtime_pid(c.text);
        // A row with a value is a success and its error text is unused. The asserts keep value()
        // and error() from being called on a result of the other kind.
        if (c.value) {
            ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
            EXPECT_EQ(parsed.value(), *c.value);
        } else {
            ASSERT_FALSE(parsed.ok()) << c.text;
            EXPECT_EQ(parsed.error(), c.error) << c.text;
        }
    }
}

// Keys may come in any order and unknown ones are ignored, but a missing or repeated key, a value
// of the wrong type or text after the object refuses the whole body.
TEST(ReadyPayloadTest, StrictReading) {
    struct Case {
        std::string body;
        bool ok;
    } cases[] = {
        {R"({"desktop":true,"pid":"1","token":"t","credential_recovery":false})", true},
        {R"({"credential_recovery":true,"token":"t","pid":" 4 ","desktop":false,"extra":[1,{}]})", true},
        {R"({"desktop":true,"pid":"1","token":"t"})", false},
        {R"({"desktop":true,"pid":1,"token":"t","credential_recovery":false})", false},
        {R"({"desktop":true,"pid":"1","pid":"2","token":"t","credential_recovery":false})", false},
        {R"({"desktop":true,"pid":"1","token":"t","credential_recovery":false} x)", false},
        {R"({"desktop":"true","pid":"1","token":"t","credential_recovery":false})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_ready_payload(c.body).ok(), c.ok) << c.body;
    // This relies on the second row staying at index 1. The pid comes back with its spaces, since
    // reading the payload does not trim it; parse_local_runtime_pid accepts such spaces.
    auto payload = parse_ready_payload(cases[1].body);
    ASSERT_TRUE(payload.ok());
    EXPECT_FALSE(payload->desktop);
    EXPECT_EQ(payload->pid, " 4 ");
    EXPECT_TRUE(payload->credential_recovery);
}

TEST(LocalRuntimeEnvironmentTest, RemovesAndSetsNames) {
    LocalRuntimeEnvironmentValues values;
    values.port = 51883;
    values.release_version = "v1.5.0";
    values.data_dir = "/data/com.lumovane.desktop";
    values.startup_token = std::string(32, 'a');
    values.startup_id = "77-1";
    values.parent_pid = 77;
    // HOME and PATH are the two entries expected to survive. PORT and ELIXIR_ERL_OPTIONS also
    // appear among the names that are set, so their old values have to go or the child would have
    // two entries for one name.
    std::vector<std::string> inherited = {"HOME=/home/u", "LUMOVANE_CREDENTIAL_KEY=secret",
                                          "SECRET_KEY_BASE=x", "RELEASE_COOKIE=c",
                                          "ELIXIR_ERL_OPTIONS=+sbwt none", "PORT=1",
                                          "PATH=/usr/bin", "ERL_LIBS=/x"};
    auto environment = local_runtime_environment(inherited, values);
    // The comparison is exact, order included: inherited entries come first in their old order,
    // then the ones that are set. The credential key's value appears nowhere in the result.
    const std::vector<std::string> expected = {
        "HOME=/home/u",
        "PATH=/usr/bin",
        "RELEASE_MODE=interactive",
        "ELIXIR_ERL_OPTIONS=-kernel gethost_poolsize 1",
        "PHX_SERVER=1",
        "PHX_HOST=127.0.0.1",
        "PHX_SCHEME=http",
        "PORT=51883",
        "LUMOVANE_DESKTOP=1",
        "LUMOVANE_RELEASE_VERSION=v1.5.0",
        "LUMOVANE_DATA_DIR=/data/com.lumovane.desktop",
        "LUMOVANE_CREDENTIAL_KEY_STDIN=1",
        "LUMOVANE_DESKTOP_PARENT_PID=77",
        "LUMOVANE_DESKTOP_STARTUP_TOKEN=" + std::string(32, 'a'),
        "LUMOVANE_STARTUP_ID=77-1",
    };
    EXPECT_EQ(environment, expected);
    // The count makes a change to the list of removed names show up here, even for names the
    // inherited sample does not contain.
    EXPECT_EQ(kLocalRuntimeRemovedEnvironment.size(), 32u);
    EXPECT_EQ(local_runtime_release_version(), "v1.5.0");
}

// Port 0 asks the kernel for a free port, and *bound receives the one in use. If the bind fails,
// the result is an invalid descriptor and *bound is left alone. The caller holds the port for as
// long as it keeps the returned descriptor.
platform::UniqueFd listen_loopback(uint16_t port, uint16_t* bound) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    ::listen(fd.get(), 1);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    *bound = ntohs(address.sin_port);
    return fd;
}

TEST(LocalRuntimePortTest, PreferredPortWhenFreeElseAssigned) {
    uint16_t port = 0;
    platform::UniqueFd holder = listen_loopback(0, &port);
    ASSERT_TRUE(holder.valid());
    // The holder still listens on the wanted port, so the choice has to fall on another one, and
    // it has to be a real port and not the 0 that stands for "ask the system".
    auto taken = choose_local_runtime_port(port);
    ASSERT_TRUE(taken.ok()) << taken.error();
    EXPECT_NE(taken.value(), port);
    EXPECT_NE(taken.value(), 0);

    // Closing the holder is the only change between the two choices, so the different result comes
    // from the port being free.
    holder.reset();
    auto free_port = choose_local_runtime_port(port);
    ASSERT_TRUE(free_port.ok());
    EXPECT_EQ(free_port.value(), port);
    // The listener is closed again: the port can be bound at once.
    uint16_t again = 0;
    // Binding here would fail if choosing the port had left a socket listening on it.
    EXPECT_TRUE(listen_loopback(port, &again).valid());
}

TEST(LocalRuntimePortTest, RememberedThenPreferredThenAssigned) {
    // The three ports differ, so the chosen value tells which source it came from: the record, the
    // preference or the system.
    constexpr uint16_t kPreferred = 51883;
    constexpr uint16_t kRemembered = 50001;
    constexpr uint16_t kAssigned = 40123;
    // In a row, taken lists the ports the fake probe refuses and probed lists the exact calls
    // expected, in order. With both named ports taken, 50001 and 51883 are refused, then 0 is
    // asked for and yields 40123.
    const struct {
        const char* name;
        uint16_t preferred;
        std::vector<uint16_t> taken;
        std::optional<uint16_t> remembered;
        bool system_fails;
        std::optional<uint16_t> chosen;  // none: the system's error
        std::vector<uint16_t> probed;
    } cases[] = {
        {"both free", kPreferred, {}, kRemembered, false, kRemembered, {kRemembered}},
        {"preferred taken", kPreferred, {kPreferred}, kRemembered, false, kRemembered, {kRemembered}},
        {"remembered taken, preferred free",
         kPreferred,
         {kRemembered},
         kRemembered,
         false,
         kPreferred,
         {kRemembered, kPreferred}},
        {"both taken",
         kPreferred,
         {kPreferred, kRemembered},
         kRemembered,
         false,
         kAssigned,
         {kRemembered, kPreferred, 0}},
        {"nothing remembered", kPreferred, {}, std::nullopt, false, kPreferred, {kPreferred}},
        {"nothing remembered, preferred taken", kPreferred, {kPreferred}, std::nullopt, false, kAssigned,
         {kPreferred, 0}},
        {"the preferred one remembered", kPreferred, {}, kPreferred, false, kPreferred, {kPreferred}},
        // Ports the web engine refuses to load are never tried.
        {"remembered 6000", kPreferred, {}, 6000, false, kPreferred, {kPreferred}},
        {"remembered 10080, preferred taken", kPreferred, {kPreferred}, 10080, false, kAssigned, {kPreferred, 0}},
        {"preferred 1", 1, {}, std::nullopt, false, kAssigned, {0}},
        {"the preferred one remembered and taken", kPreferred, {kPreferred}, kPreferred, false, kAssigned,
         {kPreferred, 0}},
        {"zero remembered", kPreferred, {kPreferred}, 0, false, kAssigned, {kPreferred, 0}},
        {"any port wanted", 0, {}, kRemembered, false, kRemembered, {kRemembered}},
        {"any port wanted, remembered taken", 0, {kRemembered}, kRemembered, false, kAssigned, {kRemembered, 0}},
        {"any port wanted, nothing remembered", 0, {}, std::nullopt, false, kAssigned, {0}},
        {"no port at all",
         kPreferred,
         {kPreferred, kRemembered},
         kRemembered,
         true,
         std::nullopt,
         {kRemembered, kPreferred, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> probed;
        // This stands in for real sockets and logs each port before answering, so refused attempts
        // are recorded too. Port 0 is the request for any port and answers kAssigned or the
        // system's error.
        auto probe = [&](uint16_t port) -> platform::Result<uint16_t> {
            probed.push_back(port);
            if (port == 0)
                return c.system_fails ? platform::Result<uint16_t>(platform::make_error("no ports left")) : kAssigned;
            if (std::find(c.taken.begin(), c.taken.end(), port) != c.taken.end())
                return platform::make_error("Address already in use (os error 98)");
            return port;
        };
        auto chosen = choose_local_runtime_port(c.preferred, c.remembered, probe);
        // Comparing the whole log also catches superfluous calls: a preferred port that is
        // remembered as well is tried once, and a remembered 0 is skipped, not taken as a request
        // to the system.
        EXPECT_EQ(probed, c.probed) << c.name;
        if (c.chosen) {
            ASSERT_TRUE(chosen.ok()) << c.name << ": " << chosen.error();
            EXPECT_EQ(chosen.value(), *c.chosen) << c.name;
        } else {
            ASSERT_FALSE(chosen.ok()) << c.name;
            // When every attempt fails, the error reported is the one from the last step, the
            // system's, not the "already in use" of a named port.
            EXPECT_EQ(chosen.error(), "no ports left") << c.name;
        }
    }
}

TEST(LocalRuntimePortTest, TheRememberedPortWhetherThePreferredOneIsHeldOrFree) {
    uint16_t preferred = 0, remembered = 0;
    // Both listeners are open at the same time, which guarantees that the kernel hands out two
    // different ports.
    platform::UniqueFd holder = listen_loopback(0, &preferred);
    platform::UniqueFd other = listen_loopback(0, &remembered);
    ASSERT_TRUE(holder.valid() && other.valid());
    auto held = choose_local_runtime_port(preferred, remembered);
    ASSERT_TRUE(held.ok()) << held.error();
    // Neither named port can be bound here, so the result has to be one the system assigned.
    EXPECT_NE(held.value(), preferred);
    EXPECT_NE(held.value(), remembered);

    // From here the remembered port is free and the preferred one still held.
    other.reset();
    auto kept = choose_local_runtime_port(preferred, remembered);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept.value(), remembered);

    // Now both are free and the remembered one still wins, so the choice does not move back to the
    // preferred port between starts.
    holder.reset();
    auto still = choose_local_runtime_port(preferred, remembered);
    ASSERT_TRUE(still.ok()) << still.error();
    EXPECT_EQ(still.value(), remembered) << "the preferred port came free";
}

// A port the system assigns that the web engine refuses is given back and
// another asked for, a bounded number of times.
TEST(LocalRuntimePortTest, AnAssignedPortTheEngineRefusesIsNeverChosen) {
    // These are the system's successive answers. The first two are turned down and the third,
    // 40123, is taken.
    std::vector<uint16_t> assigned = {6000, 10080, 40123};
    auto probe = [&](uint16_t port) -> platform::Result<uint16_t> {
        if (port != 0) return platform::make_error("Address already in use (os error 98)");
        const uint16_t next = assigned.front();
        // The last element is left in place, so the probe can be asked any number of times without
        // front() meeting an empty vector.
        if (assigned.size() > 1) assigned.erase(assigned.begin());
        return next;
    };
    auto chosen = choose_local_runtime_port(51883, std::nullopt, probe);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(chosen.value(), 40123);

    // The probe refers to this vector, so the new contents change its answers. It now gives 6000
    // on every request, and the call returns only because the number of requests is limited.
    assigned = {6000};
    auto none = choose_local_runtime_port(51883, std::nullopt, probe);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "the system gave only ports the web engine refuses to load");
}

TEST(LocalRuntimePortTest, TheRecordReadsOnlyAPortNumber) {
    // Accepted text is a plain decimal number with at most one line feed after it. 65536 does not
    // fit 16 bits, and "000051900" is refused even though its value would be a usable port.
    const struct {
        std::string_view text;
        std::optional<uint16_t> port;
    } cases[] = {
        {"51900\n", 51900},          {"51900", 51900},        {"2", 2},
        // Ports the web engine refuses to load.
        {"1", std::nullopt},         {"6000\n", std::nullopt}, {"10080", std::nullopt},
        {"65535\n", 65535},          {"65536", std::nullopt}, {"0\n", std::nullopt},
        {"", std::nullopt},          {"\n", std::nullopt},    {"51900\n\n", std::nullopt},
        {" 51900", std::nullopt},    {"-5", std::nullopt},    {"51900x", std::nullopt},
        {"000051900", std::nullopt}, {"5e4", std::nullopt},   {"51900\r\n", std::nullopt},
    };
    // The brackets in the message make spaces and line feeds in a failing text visible.
    for (const auto& c : cases) EXPECT_EQ(parse_remembered_local_runtime_port(c.text), c.port) << "[" << c.text << "]";
}

TEST(LocalRuntimePortTest, TheRecordIsPrivateAndABadOneIsNone) {
    const test_support::TempDir temp;
    // The directory is not created yet, so the first two checks run without it.
    const fs::path dir = temp.path() / "data";
    const fs::path record = dir / std::string(kLocalRuntimePortFileName);
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt) << "no directory";
    EXPECT_FALSE(remember_local_runtime_port(dir, 50001).ok()) << "the start makes the directory, not the record";

    fs::create_directories(dir);
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt) << "no record";
    ASSERT_TRUE(remember_local_runtime_port(dir, 50001).ok());
    EXPECT_EQ(read_remembered_local_runtime_port(dir), 50001);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat info {};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    // The mask 07777 takes in the set-id and sticky bits as well, so the record has to have
    // exactly owner read and write and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(test_support::read_file(record), "50001\n");
    // The same port again leaves the record as it is.
    const ino_t written = info.st_ino;
    ASSERT_TRUE(remember_local_runtime_port(dir, 50001).ok());
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    // The same inode shows that no new file was put in the record's place.
    EXPECT_EQ(info.st_ino, written);
    ASSERT_TRUE(remember_local_runtime_port(dir, 50002).ok());
    EXPECT_EQ(read_remembered_local_runtime_port(dir), 50002);

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(record, std::ios::trunc) << "not a port";
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt);
    // The text begins with a usable port, but with 64 spaces it is 69 bytes long and is not cut
    // down to its valid start.
    std::ofstream(record, std::ios::trunc) << "50003" << std::string(64, ' ');
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt) << "too long to be a record";
    // A bad record is replaced by the next one.
    ASSERT_TRUE(remember_local_runtime_port(dir, 50004).ok());
    EXPECT_EQ(read_remembered_local_runtime_port(dir), 50004);
    fs::remove(record);
    // Opening a pipe for reading normally blocks until a writer appears, so a read that tried it
    // could hang here.
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt) << "a pipe is never opened";
    fs::remove(record);
    // A directory in the record's place is also read as no record, without an error.
    fs::create_directory(record);
    EXPECT_EQ(read_remembered_local_runtime_port(dir), std::nullopt);
}

TEST(LocalRuntimeLockTest, WaitsThenReportsTheOwner) {
    const test_support::TempDir dir;
    fs::path lock_file = dir.path() / ".desktop-runtime.lock";
    {
        // The temporary stream closes at once, leaving 13 bytes that the size check below compares
        // against.
        std::ofstream(lock_file) << "stale content";
    }
    // A stale file without a holder: taken at once, content untouched.
    auto first = lock_runtime_data_dir(lock_file);
    ASSERT_TRUE(first.ok()) << first.error();
    // With close-on-exec set, a program started later does not inherit the descriptor and so
    // cannot keep the lock held after its owner lets go.
    EXPECT_EQ(::fcntl(first->get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fs::file_size(lock_file), 13u);

    const auto started = std::chrono::steady_clock::now();
    // The second attempt comes from the same process and is still refused, so the lock belongs to
    // the open file and not to the process as a whole.
    auto second = lock_runtime_data_dir(lock_file, std::chrono::milliseconds(300));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "another Lumovane desktop runtime owns this data directory");
    // The lower bound shows that the attempt kept trying for its full 300 ms before it reported
    // the owner.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(1800)) << "waited the default 2 s instead";

    // Closing the descriptor is all it takes to release the lock; the file itself stays.
    first->reset();
    // The result is a temporary, so this lock is released again at the end of the statement.
    EXPECT_TRUE(lock_runtime_data_dir(lock_file).ok());

    // With the file gone, the next call has to create it, which is the case where its permissions
    // are set by the lock function and not by this test.
    fs::remove(lock_file);
    auto created = lock_runtime_data_dir(lock_file);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(fs::status(lock_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LocalRuntimeUrlTest, FollowsThePort) {
    // A new state has no port yet, so the URL is an error until set_local_runtime_port is called.
    AppState state;
    auto none = local_runtime_url(state);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), "desktop sidecar port unavailable");
    set_local_runtime_port(state, 51883);
    auto url = local_runtime_url(state);
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->href(), "http://127.0.0.1:51883/");
}

}  // namespace
}  // namespace lumovane
