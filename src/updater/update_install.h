#pragma once
// Installing a downloaded update: the install tree swap and the install
// sequence that leads to it.
//
// The install tree is the folder of the real executable: the launcher
// `lumovane-desktop` and the shell `lumovane-desktop-shell` beside
// `desktop-release/`. A package is unpacked into a staging folder
// beside it, checked, and then exchanged with the tree in one rename, so
// that a crash at any instant leaves either the old tree or the new one
// whole at the install path. The staging path is fixed: whatever a crash
// left there is removed by the next install.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "src/updater/update_runtime_state.h"
#include "src/updater/updater_config.h"

namespace lumovane {

inline constexpr std::string_view kInstalledReleaseFolderName = "desktop-release";
inline constexpr std::string_view kInstalledRuntimeStartScript = "desktop-release/bin/lumovane_desktop";

// Where a package for `install_dir` is unpacked: a hidden sibling.
std::filesystem::path update_staging_dir(const std::filesystem::path& install_dir);

// A package unpacked beside the install tree. Whatever is at the staging
// path when the object goes is removed: the package file and the unused new
// tree before a swap, the old tree after it.
class StagedUpdate {
public:
    // Checks that `install_dir` is an install tree whose parent can be
    // written, removes a leftover staging folder and makes it anew with the
    // package file in it: a private (0600) file without a name, so that it
    // goes with its descriptor whatever ends the process. Nothing at the
    // install path changes.
    static platform::Result<StagedUpdate> prepare(const std::filesystem::path& install_dir);
    // prepare(), `package` written to the package file, and unpack().
    static platform::Result<StagedUpdate> stage(const std::filesystem::path& install_dir, std::string_view package);

    StagedUpdate(StagedUpdate&& other) noexcept;
    StagedUpdate& operator=(StagedUpdate&&) = delete;
    ~StagedUpdate();

    // Where the package is written, from its start; -1 after unpack().
    int package_fd() const { return package_.get(); }
    // Unpacks the package file into the staging folder, checks the staged
    // tree by the install-tree rule (a folder with `lumovane-desktop`,
    // `lumovane-desktop-shell` and `desktop-release/bin/lumovane_desktop`,
    // all regular executable files), drops the package file and makes the tree durable.
    platform::Status unpack();
    // Exchanges the staged tree with the install tree in one rename and
    // makes the exchange durable; the old tree is then at the staging path.
    platform::Status swap();
    // Removes what is at the staging path now; a failure is left for the
    // next install to clean up.
    void remove_staging();

    const std::filesystem::path& install_dir() const { return install_dir_; }
    const std::filesystem::path& staging_dir() const { return staging_dir_; }

private:
    StagedUpdate(std::filesystem::path install_dir, std::filesystem::path staging_dir);
    std::filesystem::path install_dir_;
    std::filesystem::path staging_dir_;
    platform::UniqueFd package_;
};

// The persisted `ready_version` when it is newer than `running_version`;
// Failed with the loader's text when the settings cannot be read, or with
// "No update is available to install.".
platform::Result<std::string> require_installable_ready_version(std::string_view running_version);

// What the install needs from the running shell.
struct UpdateInstallHost {
    DesktopUpdateRuntimeState* state = nullptr;
    std::string running_version;
    std::optional<std::string> extra_ca_file;
    std::filesystem::path install_dir;
    // Begins the shell's shutdown and stops the local runtime; called once,
    // with the package staged, right before the swap. False when a shutdown
    // begun elsewhere (the exit sequence, a data reset) was already under
    // way: that one stops the runtime and ends or restarts the process, so
    // the install must not exec while it runs.
    std::function<bool()> stop_runtime;
    // Execs the install path's executable; returns only when that failed.
    std::function<platform::Status()> restart;
    // Ends the process through the exit sequence; called only after the
    // install stopped the runtime and the restart failed.
    std::function<void()> exit;
};

// How an install that got its tree in place ended.
enum class UpdateInstallEnd {
    Restarted,       // `restart` came back with success (a test's does)
    LeftToShutdown,  // a shutdown begun elsewhere ends the process
    Exited,          // the restart failed; the process is ending instead
};

// After the install stopped the runtime, the shell cannot go on without it:
// it restarts, and when that fails it ends rather than stay as a shell
// without its runtime that ignores Quit. True when `restart` succeeded.
bool restart_after_runtime_stop(const UpdateInstallHost& host);

struct UpdateInstallRequest {
    uint64_t id = 0;
    std::string version;  // the persisted ready version
    std::optional<UpdateCancelReceiver> cancel;
    std::optional<ReadyDesktopUpdate> ready_update;
    DesktopUpdaterConfig config;
};

// The install of operation `request.id`: the release from memory or from
// the feed once more, its package streamed into the staging folder and
// verified there, unpacked,
// the runtime stopped, the tree swapped and the program restarted. Returns
// with the error that ended it, or with how it ended once the new tree is
// in place; nothing records a failure after a successful swap.
// InstallFailed means the runtime was already stopped (by `stop_runtime`
// or by the shutdown under way that made it answer false). A cancel that
// took the sender before the move to installing ends it with Canceled. The
// caller ends the operation.
platform::Result<UpdateInstallEnd> run_desktop_update_install(const UpdateInstallHost& host,
                                                              UpdateInstallRequest request);

}  // namespace lumovane
