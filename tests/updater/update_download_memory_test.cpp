// How much memory an update's download holds at its peak. The package goes
// to a file in the staging folder as it arrives and is verified there, so
// neither a package at the size cap, nor one that never ends, nor the check
// of a legacy signature (which signs the file itself) takes memory of its
// size.
//
// Every allocation through operator new is counted for the thread that
// makes it, so the test server's own copies of the package do not count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "platform/core/unique_fd.h"
#include "src/updater/update_client.h"
#include "src/updater/update_feed.h"
#include "src/updater/update_install.h"
#include "tests/updater/https_test_server.h"
#include "tests/updater/updater_test_support.h"

namespace {

thread_local std::int64_t live_bytes = 0;
thread_local std::int64_t peak_bytes = 0;

// Room before each block for its size, kept at the strictest fundamental alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    live_bytes += static_cast<std::int64_t>(size);
    peak_bytes = std::max(peak_bytes, live_bytes);
    return static_cast<char*>(block) + kHeader;
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    live_bytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace lumovane {
namespace {

namespace fs = std::filesystem;
using testing::base64_of;
using testing::HttpsTestServer;
using testing::read_file;
using testing::run_tool;
using testing::TempDataHome;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kPackageBytes = 24u << 20;
// What the transfer itself may hold: libcurl's buffers, the TLS records.
constexpr std::int64_t kTransferBytes = 4 << 20;

class UpdateDownloadMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}), 0);
        std::mt19937_64 random(5);
        package_.resize(kPackageBytes);
        for (std::size_t i = 0; i + 8 <= package_.size(); i += 8) {
            const std::uint64_t value = random();
            std::memcpy(package_.data() + i, &value, 8);
        }
        write_file(dir_.path() / "package.tar.gz", package_);
        DesktopUpdaterConfig config;
        config.pubkey = base64_of(read_file(path("key.pub")));
        config.endpoints = {server_.origin() + "/desktop/stable/latest.json"};
        config_ = config;
        auto updater = build_desktop_updater(config, UpdateVersionAcceptance::NewerThanCurrent);
        ASSERT_TRUE(updater.ok());
        updater_ = std::move(updater).value();
        updater_.extra_ca_file = ca_file_.string();
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    DesktopUpdateRelease release_signed(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"minisign", "-S",
                                         "-s",       path("key.sec"),
                                         "-m",       path("package.tar.gz"),
                                         "-x",       path("package.minisig"),
                                         "-t",       "lumovane-desktop 1.9.0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(run_tool(argv), 0);
        const std::string feed = R"({"version":"1.9.0","platforms":{"linux-x86_64":{"url":")" + server_.origin() +
                                 R"(/package.tar.gz","signature":")" + base64_of(read_file(path("package.minisig"))) +
                                 R"("}}})";
        auto release = decode_update_feed(200, feed);
        EXPECT_TRUE(release.ok() && release.value());
        return release.ok() && release.value() ? **release : DesktopUpdateRelease{};
    }

    TempDir dir_;
    fs::path ca_file_ = dir_.path() / "ca.pem";
    std::string package_;
    bool endless_ = false;
    HttpsTestServer server_{[this](const std::string&) {
                                HttpsTestServer::Answer answer{200, package_};
                                answer.endless = endless_;
                                return answer;
                            },
                            ca_file_};
    DesktopUpdaterConfig config_;
    DesktopUpdater updater_;
};

TEST_F(UpdateDownloadMemoryTest, ThePackageGoesToItsFileWhateverItsSignature) {
    struct {
        const char* what;
        std::vector<std::string> extra;
    } cases[] = {{"prehashed", {}}, {"legacy", {"-l"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopUpdateRelease release = release_signed(c.extra);
        TempDir staging;
        platform::UniqueFd file(::open(staging.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
        const std::int64_t before = live_bytes;
        peak_bytes = live_bytes;
        auto downloaded = download_update_package_to(updater_, release, file.get(), nullptr, nullptr);
        ASSERT_TRUE(downloaded.ok()) << downloaded.error();
        EXPECT_LT(peak_bytes - before, kTransferBytes);
        struct stat info {};
        ASSERT_EQ(::fstat(file.get(), &info), 0);
        EXPECT_EQ(static_cast<std::size_t>(info.st_size), kPackageBytes);
    }
}

// The whole install as the shell runs it, against a package that never
// ends: refused at the size cap with the transfer's own memory only, and
// nothing left of it.
TEST_F(UpdateDownloadMemoryTest, AnEndlessPackageIsRefusedAtTheCapWithoutTakingItsSize) {
    TempDataHome data_home;
    const fs::path app = dir_.path() / "install" / "app";
    fs::create_directories(app / "desktop-release" / "bin");
    for (const fs::path& program :
         {app / "lumovane-desktop", app / "lumovane-desktop-shell", app / "desktop-release/bin/lumovane_desktop"}) {
        write_file(program, "old");
        ::chmod(program.c_str(), 0755);
    }
    endless_ = true;
    DesktopUpdateRuntimeState state;
    UpdateInstallHost host;
    host.state = &state;
    host.running_version = "1.5.0";
    host.extra_ca_file = ca_file_.string();
    host.install_dir = app;
    int stops = 0;
    host.stop_runtime = [&] { return ++stops > 0; };
    host.restart = [] { return platform::ok_status(); };
    host.exit = [] {};

    auto started = begin_update_install_operation(state, "1.9.0", DesktopUpdateOperationKind::App);
    ASSERT_TRUE(started.ok());
    UpdateInstallRequest request;
    request.id = started->id;
    request.version = "1.9.0";
    request.config = config_;
    request.ready_update = ReadyDesktopUpdate{release_signed({}), {}};
    const std::int64_t before = live_bytes;
    peak_bytes = live_bytes;
    auto outcome = run_desktop_update_install(host, std::move(request));
    const std::int64_t held = peak_bytes - before;
    finish_update_operation(state, started->id);

    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().find("too large: response body is larger than 536870912 bytes"), std::string::npos)
        << outcome.error();
    EXPECT_LT(held, kTransferBytes);
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(fs::exists(update_staging_dir(app)));
    EXPECT_EQ(read_file(app / "lumovane-desktop"), "old");
    EXPECT_EQ(load_desktop_runtime_config().value().updates.last_check_status,
              DesktopUpdateCheckStatus::DownloadFailed);
}

}  // namespace
}  // namespace lumovane
