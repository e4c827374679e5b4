#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <system_error>

#include "platform/core/dirs.h"
#include "platform/core/os_error.h"
#include "platform/core/result.h"

namespace {

using platform::Result;

Result<int> parse_positive(int v) {
    if (v <= 0) return platform::make_error("not positive");
    return v;
}

Result<int> doubled(int v) {
    int x = TRY(parse_positive(v));
    return x * 2;
}

TEST(Result, PropagatesErrorsThroughTry) {
    EXPECT_EQ(doubled(4).value(), 8);
    auto failed = doubled(-1);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "not positive");
}

enum class Fault { unspecified = 0, busy, gone };

platform::Status touch(Fault fault) {
    if (fault == Fault::unspecified) return platform::make_error("plain");
    return platform::make_error(fault, "with a kind");
}

platform::Result<int> touched(Fault fault) {
    TRY_STATUS(touch(fault));
    return 1;
}

// The kind survives TRY and TRY_STATUS, in Status and in Result<T>.
TEST(Result, ErrorKindsTravelWithTheError) {
    struct {
        Fault fault;
        bool busy;
        bool gone;
    } cases[] = {{Fault::unspecified, false, false}, {Fault::busy, true, false}, {Fault::gone, false, true}};
    for (const auto& c : cases) {
        auto status = touch(c.fault);
        auto result = touched(c.fault);
        EXPECT_EQ(status.failed_with(Fault::busy), c.busy);
        EXPECT_EQ(result.failed_with(Fault::busy), c.busy);
        EXPECT_EQ(result.failed_with(Fault::gone), c.gone);
        EXPECT_EQ(result.error(), status.error());
    }
    EXPECT_FALSE(platform::Status().failed_with(Fault::unspecified));
}

// Kinds of two domains that share numbers: an error answers only for its own.
enum class KeyFault { unspecified = 0, unreadable };
enum class NetFault { unspecified = 0, transient };

TEST(Result, KindsOfDifferentDomainsWithTheSameNumberDiffer) {
    static_assert(static_cast<int>(KeyFault::unreadable) == static_cast<int>(NetFault::transient));
    const platform::Error key = platform::make_error(KeyFault::unreadable, "key");
    const platform::Error net = platform::make_error(NetFault::transient, "net");
    const platform::Error plain = platform::make_error("plain");
    struct {
        const platform::Error& error;
        bool key_unreadable, key_unspecified, net_transient, net_unspecified;
        std::optional<KeyFault> as_key;
        std::optional<NetFault> as_net;
    } cases[] = {
        {key, true, false, false, false, KeyFault::unreadable, std::nullopt},
        {net, false, false, true, false, std::nullopt, NetFault::transient},
        {plain, false, false, false, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.message);
        EXPECT_EQ(c.error.is(KeyFault::unreadable), c.key_unreadable);
        EXPECT_EQ(c.error.is(KeyFault::unspecified), c.key_unspecified);
        EXPECT_EQ(c.error.is(NetFault::transient), c.net_transient);
        EXPECT_EQ(c.error.is(NetFault::unspecified), c.net_unspecified);
        EXPECT_EQ(c.error.kind_as<KeyFault>(), c.as_key);
        EXPECT_EQ(c.error.kind_as<NetFault>(), c.as_net);
        platform::Result<int> failed = platform::Error(c.error);
        EXPECT_EQ(failed.failed_with(NetFault::transient), c.net_transient);
    }
}

class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~EnvGuard() {
        if (old_.empty()) unsetenv(name_); else setenv(name_, old_.c_str(), 1);
    }
private:
    const char* name_;
    std::string old_;
};

TEST(Dirs, XdgDataHomeOnlyWhenAbsolute) {
    EnvGuard home("HOME", "/home/tester");
    {
        EnvGuard xdg("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(platform::dirs::app_data_dir("com.example").value(), "/srv/data/com.example");
        EXPECT_EQ(platform::dirs::app_log_dir("com.example").value(), "/srv/data/com.example/logs");
    }
    {
        EnvGuard xdg("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(platform::dirs::app_data_dir("com.example").value(), "/home/tester/.local/share/com.example");
    }
    {
        EnvGuard xdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(platform::dirs::app_config_dir("com.example").value(), "/home/tester/.config/com.example");
    }
}

// Without HOME (a service manager may start the shell so) the home
// directory comes from the user's password entry.
TEST(Dirs, HomeFromThePasswordEntryWithoutHome) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::filesystem::path home = entry->pw_dir;
    EnvGuard xdg_data("XDG_DATA_HOME", nullptr);
    EnvGuard xdg_config("XDG_CONFIG_HOME", nullptr);
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(value ? "empty" : "unset");
        EnvGuard unset("HOME", value);
        EXPECT_EQ(platform::dirs::app_data_dir("com.example").value(), home / ".local/share/com.example");
        EXPECT_EQ(platform::dirs::app_config_dir("com.example").value(), home / ".config/com.example");
    }
}

// The one form of a system error in every text, page and log line.
TEST(OsError, DescriptionAndNumber) {
    struct {
        int code;
        std::string expected;
    } cases[] = {
        {ENOENT, "No such file or directory (os error 2)"},
        {EACCES, "Permission denied (os error 13)"},
        {ENOTDIR, "Not a directory (os error 20)"},
        {EADDRINUSE, "Address already in use (os error 98)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::os_error_text(c.code), c.expected);
        EXPECT_EQ(platform::os_error(c.code).message, c.expected);
        EXPECT_EQ(platform::os_error_text(std::error_code(c.code, std::system_category())), c.expected);
        EXPECT_EQ(platform::os_error_text(std::make_error_code(static_cast<std::errc>(c.code))), c.expected);
    }
    // Errors of other kinds keep their own text.
    EXPECT_EQ(platform::os_error_text(std::make_error_code(std::future_errc::no_state)),
              std::make_error_code(std::future_errc::no_state).message());
}

}  // namespace
