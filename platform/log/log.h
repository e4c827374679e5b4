#pragma once
// The process-wide log facade. Records carry a module-path target such as
// "lumovane_desktop::runtime_sidecar" and go to standard output and, once
// init() has named a directory, to one size-limited log file.
//
// Before init() records of level Info and above go to standard output only.
// Every function may be called from any thread; each line reaches each
// output with a single write(2).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Whether a record is kept; applied before every output.
using RecordFilter = std::function<bool(std::string_view target, Level level)>;
using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Config {
    // Directory of the log file; created when the first line is written.
    // Empty: no file, standard output only.
    std::filesystem::path directory;
    std::string file_name;
    // Before a line would take a non-empty file past this size the file is
    // deleted and begun again; no older file is kept.
    std::uint64_t max_bytes = 40000;
    // Records less severe than this are dropped everywhere.
    Level max_level = Level::Info;
    RecordFilter filter;  // empty: keep every record
    Clock clock;          // empty: the system clock
    // Descriptor of the console output; -1 turns it off (benchmarks, tests).
    int stdout_fd = 1;
};

// Replaces the configuration. The file of an earlier configuration is closed;
// the new one is opened at its first line.
void init(Config config);
// Back to the state before init(): standard output only, file closed.
void reset();

// The part of the log file that holds this process's lines: the file (by
// device and inode, so a file put in its place later is not taken for it)
// from `offset` on. None until this process has opened the file.
struct RunLines {
    std::filesystem::path file;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t offset = 0;
};
std::optional<RunLines> this_run_lines();

void write(Level level, std::string_view target, std::string_view message);
void error(std::string_view target, std::string_view message);
void warn(std::string_view target, std::string_view message);
void info(std::string_view target, std::string_view message);
void debug(std::string_view target, std::string_view message);
void trace(std::string_view target, std::string_view message);

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);
// One log line: "[2026-12-14][04:03:36][target][INFO] message\n", in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

}  // namespace platform::log
