/*
 * Brings GLib's log records and the shell's own messages to one hook. Once install_log_writer has
 * run, a GLib record enters through write_glib_record, which picks out its domain and text and
 * maps its level; log_shell goes straight to log_message. Both end in the current hook, or in
 * default_hook when none is set or it throws.
 */
#include "platform/shell/log.h"

#include <glib.h>

#include <mutex>
#include <string>

#include "platform/core/stderr_line.h"
#include "platform/shell/shell_log.h"

namespace platform::shell {
namespace {

// Never destroyed, like the hook below, so a message logged while statics are torn down still
// finds both.
std::mutex& hook_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

LogHook& current_hook() {
    static LogHook* hook = new LogHook();
    return *hook;
}

void default_hook(LogLevel level, std::string_view domain, std::string_view message) {
    if (level == LogLevel::Debug) return;
    std::string line;
    line.reserve(domain.size() + message.size() + 2);
    line.append(domain).append(": ").append(message);
    write_stderr_line(line);
}

// The flags may carry several bits, so the gravest is tested first.
LogLevel level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
    return LogLevel::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    const char* domain = nullptr;
    const char* message = nullptr;
    for (gsize i = 0; i < n_fields; ++i) {
        if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
        else if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    // Debug records stay behind G_MESSAGES_DEBUG, as GLib's own writer does.
    LogLevel level = level_of(flags);
    if (level == LogLevel::Debug && g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
    log_message(level, domain ? domain : "GLib", message ? message : "");
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void set_log_hook(LogHook hook) {
    std::lock_guard lock(hook_mutex());
    current_hook() = std::move(hook);
}

void log_message(LogLevel level, std::string_view domain, std::string_view message) {
    // The hook runs on a copy, outside the lock: it may itself log or replace the hook without
    // deadlock.
    LogHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = current_hook();
    }
    try {
        if (hook) hook(level, domain, message);
        else default_hook(level, domain, message);
    } catch (...) {
        // An exception must not unwind into GLib's C frames.
        default_hook(level, domain, message);
    }
}

void install_log_writer() {
    static std::once_flag once;
    // GLib accepts a writer only once per process.
    std::call_once(once, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

void log_shell(LogLevel level, const std::string& message) { log_message(level, "platform::shell", message); }

}  // namespace platform::shell
