// The swap of a staged 100 MiB install tree: from the staged tree complete
// to the old tree out of the install path (target: median at most 50 ms),
// and, beside it, the removal of the old tree that follows.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/support/stats.h"
#include "src/updater/update_install.h"
#include "tests/settings/settings_test_support.h"
#include "tests/updater/update_package_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace lumovane;
using lumovane::bench::median;
using lumovane::testing::PackageEntry;

constexpr int kRuns = 7;

// A release-like tree of 100 MiB: the program, and a runtime release of
// many files of mixed sizes in a few levels of folders.
std::string make_package() {
    std::mt19937_64 random(7);
    auto bytes = [&](std::size_t size) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i + 8 <= size; i += 8) {
            uint64_t value = random();
            std::copy_n(reinterpret_cast<const char*>(&value), 8, out.data() + i);
        }
        return out;
    };
    std::vector<PackageEntry> entries;
    entries.push_back({PackageEntry::Type::File, "lumovane-desktop", bytes(20u << 20), 0755});
    entries.push_back({PackageEntry::Type::File, "desktop-release/bin/lumovane_desktop", bytes(4096), 0755});
    std::size_t total = 20u << 20;
    for (int i = 0; total < (100u << 20); ++i) {
        const std::size_t size = (i % 10 == 0) ? (1u << 20) : (48u << 10);
        entries.push_back({PackageEntry::Type::File,
                           "desktop-release/lib/m" + std::to_string(i % 40) + "/f" + std::to_string(i), bytes(size),
                           0644});
        total += size;
    }
    return lumovane::testing::make_update_package(entries);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    lumovane::testing::TempDir dir;
    const fs::path app = dir.path() / "app";
    const std::string package = make_package();
    fs::create_directories(app / "desktop-release" / "bin");
    lumovane::testing::write_file(app / "lumovane-desktop", "old");
    ::chmod((app / "lumovane-desktop").c_str(), 0755);
    lumovane::testing::write_file(app / "desktop-release" / "bin" / "lumovane_desktop", "old");
    ::chmod((app / "desktop-release" / "bin" / "lumovane_desktop").c_str(), 0755);
    std::vector<double> swaps, removals;
    // The first run replaces a small tree; every measured one a 100 MiB tree.
    for (int run = -1; run < kRuns; ++run) {
        auto staged = StagedUpdate::stage(app, package);
        if (!staged) {
            std::fprintf(stderr, "staging failed: %s\n", staged.error().c_str());
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        auto swapped = staged->swap();
        const double swap_ms = ms_since(start);
        if (!swapped) {
            std::fprintf(stderr, "swap failed: %s\n", swapped.error().c_str());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        staged->remove_staging();
        if (run < 0) continue;
        swaps.push_back(swap_ms);
        removals.push_back(ms_since(start));
    }
    const double swap = median(swaps);
    std::printf("Swap of a staged 100 MiB install tree, staged to old tree out of the way: median %.2f ms; "
                "target at most 50 ms  %s\n",
                swap, swap <= 50 ? "ok" : "OVER TARGET");
    std::printf("  then removing the old tree (not part of the target): median %.1f ms\n", median(removals));
    return 0;
}
