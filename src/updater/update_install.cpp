#include "src/updater/update_install.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "context/shell_constants.h"
#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/stderr_line.h"
#include "platform/core/unique_fd.h"
#include "platform/log/log.h"
#include "src/identity/launch_names.h"
#include "src/settings/runtime_config.h"
#include "src/updater/package_extract.h"
#include "src/updater/test_hooks.h"
#include "src/updater/update_checks.h"
#include "src/updater/update_client.h"
#include "src/updater/update_preferences.h"
#include "src/updater/update_texts.h"

namespace lumovane {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

constexpr mode_t kPackageFileMode = 0600;
// What the staged tree's folder keeps of the install folder's mode.
constexpr mode_t kStagedTreeModeMask = 0755;

platform::Error install_error(const fs::path& install_dir, std::string_view what) {
    return platform::make_error("cannot install the update into " + install_dir.string() + ": " + std::string(what));
}

Status remove_tree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return platform::make_error("failed to remove " + path.string() + ": " + platform::os_error_text(ec));
    return {};
}

// The install-tree rule, for the tree at the install path and a staged one
// alike: a folder holding the launcher, the shell and the runtime
// release's start script, all regular executable files (never links). A staged tree is
// held to it because, once swapped in, a tree that fails it would refuse
// every later install, and the updater could not repair itself. The error
// says what is wrong, to follow the tree's name ("holds no
// lumovane-desktop").
Status check_tree_shape(const fs::path& dir) {
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return platform::make_error("is not a folder");
    const std::string release_folder(kInstalledReleaseFolderName);
    if (::lstat((dir / release_folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return platform::make_error("holds no " + release_folder + " folder");
    // The launcher execs the shell beside it: a tree without either does not
    // start.
    for (const fs::path& executable :
         {fs::path(std::string(kLauncherExecutableName)), fs::path(std::string(kShellExecutableName)),
          fs::path(std::string(kInstalledRuntimeStartScript))}) {
        if (::lstat((dir / executable).c_str(), &info) != 0) {
            if (errno == ENOENT) return platform::make_error("holds no " + executable.string());
            return platform::make_error("holds a " + executable.string() +
                                        " that cannot be examined: " + platform::os_error_text(errno));
        }
        if (!S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0)
            return platform::make_error("holds a " + executable.string() + " that is not an executable file");
    }
    return {};
}

// The tree to replace must be one, never some other folder the executable
// was run from, and its folder must take the staged tree beside it.
Status check_install_tree(const fs::path& install_dir) {
    if (install_dir.empty() || !install_dir.is_absolute() || install_dir == install_dir.root_path())
        return install_error(install_dir, "it is not a folder of its own");
    if (auto shape = check_tree_shape(install_dir); !shape) return install_error(install_dir, "it " + shape.error());
    const fs::path parent = install_dir.parent_path();
    if (::access(parent.c_str(), W_OK) != 0)
        return install_error(install_dir,
                             "the folder " + parent.string() + " cannot be written: " + platform::os_error_text(errno));
    return {};
}

Status check_staged_tree(const fs::path& staging_dir) {
    if (auto shape = check_tree_shape(staging_dir); !shape)
        return platform::make_error("update package " + shape.error());
    return {};
}

// The package's file in the staging folder: private and without a name, so
// that it is gone once closed, whatever ends the process. A file system
// without unnamed files gets a named one that is unlinked at once (a crash
// between the two leaves it in the staging folder, which the next install
// removes).
Result<UniqueFd> open_package_file(const fs::path& staging_dir) {
    UniqueFd file(::open(staging_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPackageFileMode));
    if (!file && (errno == EOPNOTSUPP || errno == EISDIR)) {
        std::string pattern = (staging_dir / ".package-XXXXXX").string();
        file = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
        if (file && ::unlink(pattern.c_str()) != 0) file.reset();
    }
    // Exactly, whatever the umask.
    if (!file || ::fchmod(file.get(), kPackageFileMode) != 0)
        return platform::make_error("cannot create the update package file in " + staging_dir.string() + ": " +
                                    platform::os_error_text(errno));
    return file;
}

// How long a cancel that took the sender may take to deliver its signal:
// it sends right after releasing the state's lock.
constexpr std::chrono::seconds kCancelLandingLimit{1};

// A pause with the package staged until a file appears (at most a minute),
// for the tests that quit the shell at that moment.
void wait_before_swap_in_tests() {
#ifdef LUMOVANE_TEST_HOOKS
    const std::optional<std::string>& gate = updater_test_hooks().swap_gate_file;
    if (!gate) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::access(gate->c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
#endif
}

// A crash between unpacking and the swap, for the tests that show the old
// tree survives it.
void crash_before_swap_in_tests() {
#ifdef LUMOVANE_TEST_HOOKS
    if (updater_test_hooks().crash_before_swap) ::kill(::getpid(), SIGKILL);
#endif
}

}  // namespace

fs::path update_staging_dir(const fs::path& install_dir) {
    return install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-staging");
}

StagedUpdate::StagedUpdate(fs::path install_dir, fs::path staging_dir)
    : install_dir_(std::move(install_dir)), staging_dir_(std::move(staging_dir)) {}

StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : install_dir_(std::move(other.install_dir_)),
      staging_dir_(std::exchange(other.staging_dir_, {})),
      package_(std::move(other.package_)) {}

StagedUpdate::~StagedUpdate() { remove_staging(); }

void StagedUpdate::remove_staging() {
    package_.reset();
    if (!staging_dir_.empty()) (void)remove_tree(staging_dir_);
}

Result<StagedUpdate> StagedUpdate::prepare(const fs::path& install_dir) {
    TRY_STATUS(check_install_tree(install_dir));
    StagedUpdate staged(install_dir, update_staging_dir(install_dir));
    if (auto removed = remove_tree(staged.staging_dir_); !removed)
        return install_error(install_dir,
                             "a staging folder left by an earlier install cannot be removed: " + removed.error());
    // The new tree's folder takes the old one's mode, writable by its owner only.
    struct stat installed {};
    if (::mkdir(staged.staging_dir_.c_str(), 0700) != 0 || ::stat(install_dir.c_str(), &installed) != 0 ||
        ::chmod(staged.staging_dir_.c_str(), (installed.st_mode & kStagedTreeModeMask) | S_IRWXU) != 0)
        return install_error(install_dir, "the staging folder " + staged.staging_dir_.string() +
                                              " cannot be created: " + platform::os_error_text(errno));
    staged.package_ = TRY(open_package_file(staged.staging_dir_));
    return staged;
}

Result<StagedUpdate> StagedUpdate::stage(const fs::path& install_dir, std::string_view package) {
    StagedUpdate staged = TRY(prepare(install_dir));
    if (auto written = platform::file_io::write_all(staged.package_fd(), package); !written)
        return install_error(install_dir, "the package cannot be written to the staging folder: " + written.error());
    TRY_STATUS(staged.unpack());
    return staged;
}

Status StagedUpdate::unpack() {
    TRY_STATUS(extract_update_package_file(package_.get(), staging_dir_));
    // The package's blocks are not needed past this point.
    package_.reset();
    TRY_STATUS(check_staged_tree(staging_dir_));
    // The staged files reach the disk before the rename publishes them.
    UniqueFd staging(::open(staging_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!staging || ::syncfs(staging.get()) != 0)
        return install_error(install_dir_,
                             "the staged update cannot be written to disk: " + platform::os_error_text(errno));
    return {};
}

Status StagedUpdate::swap() {
    UniqueFd parent(::open(install_dir_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return install_error(install_dir_, "its folder cannot be opened: " + platform::os_error_text(errno));
    const std::string staged_name = staging_dir_.filename().string();
    const std::string installed_name = install_dir_.filename().string();
    if (::renameat2(parent.get(), staged_name.c_str(), parent.get(), installed_name.c_str(), RENAME_EXCHANGE) != 0)
        return install_error(install_dir_, "the staged tree cannot take its place: " + platform::os_error_text(errno));
    // The exchange is done; a failed flush only risks it on power loss.
    (void)::fsync(parent.get());
    return {};
}

platform::Result<std::string> require_installable_ready_version(std::string_view running_version) {
    auto settings = load_desktop_runtime_config();
    if (!settings) return update_error::failed(settings.error());
    const std::optional<std::string>& ready = settings->updates.ready_version;
    if (ready && is_newer_version(running_version, *ready)) return *ready;
    return update_error::nothing_to_install();
}

bool restart_after_runtime_stop(const UpdateInstallHost& host) {
    auto restarted = host.restart();
    if (restarted) return true;
    platform::write_stderr_line("failed to restart Lumovane after the update install: " + restarted.error());
    host.exit();
    return false;
}

platform::Result<UpdateInstallEnd> run_desktop_update_install(const UpdateInstallHost& host,
                                                              UpdateInstallRequest request) {
    DesktopUpdateRuntimeState& state = *host.state;
    DesktopUpdater updater = TRY(build_desktop_updater(request.config, UpdateVersionAcceptance::NewerThanCurrent));
    updater.extra_ca_file = host.extra_ca_file;

    std::optional<ReadyDesktopUpdate> release = std::move(request.ready_update);
    if (!release) {
        auto found = fetch_update_release(updater, host.running_version, request.cancel);
        const std::string checked_at = now_rfc3339();
        if (!found) {
            if (found.failed_with(DesktopUpdateErrorKind::Canceled)) return std::move(found).take_error();
            record_update_failure(checked_at, DesktopUpdateCheckStatus::DownloadFailed, found.error());
            return update_error::failed(found.error());
        }
        if (!found.value()) {
            (void)write_update_up_to_date_preferences(checked_at);
            return update_error::nothing_to_install();
        }
        ReadyDesktopUpdate ready{std::move(*found.value()), {}};
        ready.info = release_info_of(ready.update);
        store_ready_update(state, ready);
        record_update_ready(checked_at, ready.version(), ready.info);
        if (ready.version() != request.version) return update_error::changed(ready.version());
        release = std::move(ready);
    }
    if (!is_newer_version(host.running_version, release->update.version)) {
        clear_ready_update(state);
        (void)write_update_up_to_date_preferences(now_rfc3339());
        return update_error::nothing_to_install();
    }

    const std::string version = release->version();
    mark_update_downloading(state, request.id, version);
    platform::log::info(kLogDesktopUpdater,
                        "Lumovane desktop update " + version + " is downloading after user confirmation");
    // The package goes to the staging folder as it arrives: a tree that
    // cannot take an update is refused before anything is fetched.
    auto staged = StagedUpdate::prepare(host.install_dir);
    if (!staged) {
        platform::Error error = update_error::failed(staged.error());
        record_update_install_failure(error);
        return error;
    }
    UpdateCancelReceiver* cancel = request.cancel ? &*request.cancel : nullptr;
    auto downloaded = download_update_package_to(
        updater, release->update, staged->package_fd(),
        [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
            record_download_progress(state, request.id, chunk, total);
        },
        cancel);
    if (!downloaded) {
        if (downloaded.failed_with(DesktopUpdateErrorKind::Canceled)) return std::move(downloaded).take_error();
        record_update_failure(now_rfc3339(), DesktopUpdateCheckStatus::DownloadFailed, downloaded.error());
        return update_error::failed(downloaded.error());
    }

    if (!mark_update_installing(state, request.id)) {
        // A cancel took the sender after the download's last look at the
        // channel; its signal is on the way, and the receiver stays until it
        // lands, so that the cancel is answered true as the outcome says.
        std::optional<std::monostate> signal;
        if (request.cancel) (void)request.cancel->recv_for(kCancelLandingLimit, signal);
        return update_error::canceled();
    }
    request.cancel.reset();
    platform::log::info(kLogDesktopUpdater,
                        "Lumovane desktop update " + version + " is installing; stopping runtime first");
    // Unpacked and checked while the runtime still runs: a package that
    // cannot be installed is refused without stopping anything.
    if (auto unpacked = staged->unpack(); !unpacked) {
        platform::Error error = update_error::failed(unpacked.error());
        record_update_install_failure(error);
        return error;
    }

    wait_before_swap_in_tests();
    const bool own_shutdown = host.stop_runtime();
    crash_before_swap_in_tests();
    if (auto swapped = staged->swap(); !swapped) return update_error::install_failed(version, swapped.error());
    staged->remove_staging();
    // The new tree is in place: whatever follows, the next start runs it,
    // so nothing here records a failure.
    if (!own_shutdown) return UpdateInstallEnd::LeftToShutdown;
    return restart_after_runtime_stop(host) ? UpdateInstallEnd::Restarted : UpdateInstallEnd::Exited;
}

}  // namespace lumovane
