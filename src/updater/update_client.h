#pragma once
// The network side of the signed-package updater: asking the feed for a
// release and downloading its package. Both go over HTTPS only, trust the
// built-in roots (and the extra CA of a test build), and are bounded: the
// feed request by the updater's request time-out, the download by a connect
// time-out and a throughput floor (the updater's download_floor), since a
// large package on a slow line may take longer than any fixed total.
//
// A package is trusted only when its signature verifies with the built-in
// key and its trusted comment names the release: the release tool signs
// with `minisign -S -t "lumovane-desktop <version>"` (more words may follow
// after a blank), so a feed cannot offer an old, validly signed package
// under a newer version.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/updater/update_feed.h"
#include "src/updater/update_runtime_state.h"
#include "src/updater/updater_config.h"

namespace lumovane {

inline constexpr std::size_t kUpdateFeedMaxBytes = 4 * 1024 * 1024;
inline constexpr std::uint64_t kUpdatePackageMaxBytes = 512ull * 1024 * 1024;
inline constexpr std::chrono::seconds kUpdateDownloadConnectTimeout{30};
// The first word of a package signature's trusted comment.
inline constexpr std::string_view kUpdateSignatureProduct = "lumovane-desktop";

// Asks the endpoints in order until one answers. Nothing when the feed has
// no release or one the updater's version rule does not accept; `Failed`
// with the last endpoint's error otherwise, and for a release whose
// signature names another key than the built-in one (it could never
// install).
platform::Result<std::optional<DesktopUpdateRelease>> fetch_update_release(const DesktopUpdater& updater,
                                                                           std::string_view running_version);

// Called for every received chunk with its length and the total size when
// the server declared one.
using UpdateDownloadProgress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> total)>;

// Downloads the release's package into a temporary file beside
// `destination`, verifying it against the release's signature; only a
// verified package is renamed to `destination`, and every failure removes
// what was written. A signature for another version than the release's is
// refused before anything is fetched. A completed `cancel` receiver (a
// signal, or its sender dropped) stops the download with `Canceled`.
platform::Result<std::filesystem::path> download_update_package(const DesktopUpdater& updater,
                                                                const DesktopUpdateRelease& release,
                                                                const std::filesystem::path& destination,
                                                                const UpdateDownloadProgress& on_progress,
                                                                UpdateCancelReceiver* cancel);

// The same into an open file, written from its current offset (a new,
// empty file): only a package that verifies when read back from the file
// succeeds. The bytes go to the file as they arrive and are never held in
// memory; the caller removes the file on failure.
platform::Status download_update_package_to(const DesktopUpdater& updater, const DesktopUpdateRelease& release,
                                            int package_fd, const UpdateDownloadProgress& on_progress,
                                            UpdateCancelReceiver* cancel);

// fetch_update_release raced against a cancel receiver: the check runs on
// the blocking pool, and the receiver is looked at before the check's
// result each time; a completed receiver gives Canceled and the unfinished
// check is abandoned. Without a receiver there is no race.
platform::Result<std::optional<DesktopUpdateRelease>> fetch_update_release(const DesktopUpdater& updater,
                                                                           const std::string& running_version,
                                                                           std::optional<UpdateCancelReceiver>& cancel);

// Whether a cancel receiver has completed: a signal arrived or the sending
// end is gone. Takes the signal out when there is one.
bool update_cancel_requested(UpdateCancelReceiver& cancel);

}  // namespace lumovane
