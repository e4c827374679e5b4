// How much memory a package download holds at its peak. The package is kept
// whole in one buffer until it is installed; verifying it must not need a
// second copy, also for a legacy signature, which signs the file itself
// rather than its digest. A package at the size cap would otherwise take
// twice its size.
//
// Every allocation through operator new is counted for the thread that
// makes it, so the test server's own copies of the package do not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "src/updater/update_client.h"
#include "src/updater/update_feed.h"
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

using testing::base64_of;
using testing::HttpsTestServer;
using testing::read_file;
using testing::run_tool;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kPackageBytes = 24u << 20;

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
        auto updater = build_desktop_updater(config, UpdateVersionAcceptance::NewerThanCurrent);
        ASSERT_TRUE(updater.ok());
        updater_ = std::move(updater).value();
        updater_.extra_ca_file = ca_file_.string();
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    DesktopUpdateRelease release_signed(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"minisign", "-S", "-s", path("key.sec"), "-m", path("package.tar.gz"),
                                         "-x", path("package.minisig"), "-t", "lumovane-desktop 1.9.0"};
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
    std::filesystem::path ca_file_ = dir_.path() / "ca.pem";
    std::string package_;
    HttpsTestServer server_{[this](const std::string&) { return HttpsTestServer::Answer{200, package_}; }, ca_file_};
    DesktopUpdater updater_;
};

TEST_F(UpdateDownloadMemoryTest, ThePackageIsHeldOnceWhateverItsSignature) {
    struct {
        const char* what;
        std::vector<std::string> extra;
    } cases[] = {{"prehashed", {}}, {"legacy", {"-l"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopUpdateRelease release = release_signed(c.extra);
        const std::int64_t before = live_bytes;
        peak_bytes = live_bytes;
        std::int64_t held = 0;
        {
            auto package = download_update_package_bytes(updater_, release, nullptr, nullptr);
            ASSERT_TRUE(package.ok()) << package.error();
            EXPECT_EQ(package.value(), package_);
            held = peak_bytes - before;
        }
        // The buffer itself and a little for the transfer; a second copy
        // would double it.
        EXPECT_GE(held, static_cast<std::int64_t>(kPackageBytes));
        EXPECT_LT(held, static_cast<std::int64_t>(kPackageBytes + kPackageBytes / 4));
    }
}

}  // namespace
}  // namespace lumovane
