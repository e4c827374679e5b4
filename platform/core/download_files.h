#pragma once
// Saving a downloaded file into a folder of the user's without ever taking
// the place of a file that is there: the download is written into a private
// folder of its own beside its destination, then moved to the first free
// name, "name.ext", "name (1).ext", "name (2).ext", ..., by a rename that
// fails rather than replace anything. Whatever goes wrong removes only what
// the download wrote itself.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform::downloads {

// The suggested name as a name to create: valid UTF-8 without control
// characters, "/" and "\" written as "_", neither white space at its ends
// nor dots at its start, at most 200 bytes (cut before the extension).
// `fallback` when nothing is left.
std::string safe_file_name(std::string_view suggested, std::string_view fallback);

// The name tried after `attempt` taken ones: the name itself for 0, else
// " (attempt)" before the extension, the part from the last dot ("report
// (2).csv", "README (1)").
std::string numbered_file_name(std::string_view name, unsigned attempt);

// A download being written: `file` inside the private folder `staging_dir`
// (mode 0700, made for it alone in `folder`), saved under `name` or the
// first free number of it. For as long as it lives it holds an advisory
// lock (flock) on a file of its folder, which says that a running process
// still writes there: a folder left by a process that has ended is known by
// its lock that nobody holds.
struct StagedFile {
    std::filesystem::path folder;
    std::filesystem::path staging_dir;
    std::filesystem::path file;
    std::string name;
    UniqueFd hold;
};

// Makes `folder` when it is missing and a private folder in it for the
// download of `name` (a safe_file_name).
Result<StagedFile> stage_file(const std::filesystem::path& folder, const std::string& name);

// Moves the written file to the first free name in the folder and removes
// the private folder; never replaces an entry of the folder, whatever kind
// it is. The saved file's path, or why it could not be saved (the written
// file is then still staged).
Result<std::filesystem::path> save_staged_file(const StagedFile& staged);

// Removes what the download left in its private folder, and the folder.
// Touches nothing outside it.
void discard_staged_file(const StagedFile& staged);

// Removes from `folder` the private folders of downloads whose process has
// ended (a crash, a kill, an exit that could not finish them): only folders
// this user made as stage_file makes them, holding its lock file that no
// running process holds; their files, never a folder in them, and never
// through a link. The number removed.
std::size_t remove_abandoned_staging_folders(const std::filesystem::path& folder);

}  // namespace platform::downloads
