#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/core/file_io.h"
#include "platform/core/stderr_line.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_hold.h"

namespace platform::log {
namespace {

struct Logger {
    std::mutex mutex;
    Config config;
    UniqueFd file;
    std::uint64_t file_size = 0;
    bool file_refused = false;  // something other than a file is in its place
    // Where this process's lines begin in the file it writes, once it has
    // written there.
    std::optional<RunLines> run_lines;
    bool rotated = false;

    void close_file() {
        file.reset();
        file_size = 0;
    }

    std::filesystem::path file_path() const { return config.directory / config.file_name; }

    // Opened lazily so that a configuration that never logs creates nothing.
    bool open_file() {
        if (file) return true;
        if (config.directory.empty() || config.file_name.empty() || file_refused) return false;
        (void)file_io::make_private_dir(config.directory);
        auto opened = file_io::open_regular(file_path(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!opened) {
            if (opened.error_value().is(file_io::FileIoError::not_regular)) {
                // Told once; standard output goes on.
                file_refused = true;
                write_stderr_line("the log file " + file_path().string() + " is not written: " + opened.error());
            }
            return false;
        }
        struct stat st {};
        const int fd = opened->get();
        file_size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        // Lines an earlier file of this run held went with it; what the
        // opened file holds already is another run's, unless this run
        // began it.
        run_lines = RunLines{file_path(), st.st_dev, st.st_ino, rotated ? 0 : file_size};
        rotated = false;
        // An earlier version made it readable by everyone.
        if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 07700);
        file = std::move(opened).value();
        return true;
    }

    void write_file(std::string_view line) {
        if (config.directory.empty()) return;
        // While the data directory is moved aside the file stands down: the
        // open one belongs to the archive, and a new one would make the
        // directory again. Standard output goes on.
        auto permit = permit_write(config.directory);
        if (!permit) {
            close_file();
            return;
        }
        if (!open_file()) return;
        if (file_size > 0 && file_size + line.size() > config.max_bytes) {
            close_file();
            ::unlink(file_path().c_str());
            rotated = true;
            if (!open_file()) return;
        }
        file_size += file_io::write_fully(file.get(), line);
    }
};

Logger& logger() {
    // Never destroyed: threads may still log while static destructors run.
    static Logger* instance = new Logger();
    return *instance;
}

void append_two(std::string& out, int value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::floor<std::chrono::seconds>(when));
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    std::string line;
    line.reserve(32 + target.size() + message.size());
    char year[16];
    std::snprintf(year, sizeof year, "%04d", utc.tm_year + 1900);
    line += '[';
    line += year;
    line += '-';
    append_two(line, utc.tm_mon + 1);
    line += '-';
    append_two(line, utc.tm_mday);
    line += "][";
    append_two(line, utc.tm_hour);
    line += ':';
    append_two(line, utc.tm_min);
    line += ':';
    append_two(line, utc.tm_sec);
    line += "][";
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

void init(Config config) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.close_file();
    l.file_refused = false;
    l.run_lines.reset();
    l.rotated = false;
    l.config = std::move(config);
    if (!l.config.directory.empty()) {
        // What an earlier version left readable by everyone, before any line.
        file_io::keep_private(l.config.directory);
        if (!l.config.file_name.empty()) file_io::keep_private_file(l.file_path());
    }
}

void reset() { init(Config{}); }

std::optional<RunLines> this_run_lines() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    return l.run_lines;
}

void write(Level level, std::string_view target, std::string_view message) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    if (static_cast<int>(level) > static_cast<int>(l.config.max_level)) return;
    if (l.config.filter && !l.config.filter(target, level)) return;
    auto now = l.config.clock ? l.config.clock() : std::chrono::system_clock::now();
    std::string line = format_line(now, target, level, message);
    if (l.config.stdout_fd >= 0) (void)platform::file_io::write_fully(l.config.stdout_fd, line);
    l.write_file(line);
}

void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }

}  // namespace platform::log
