#pragma once
// Internal: the shell's own messages, and the writer that sends those of
// GLib, GTK and WebKit through the log hook (log.cpp). Not for use outside
// platform/shell.

#include <string>

#include "platform/shell/log.h"

namespace platform::shell {

// Once per process; later calls change nothing.
void install_log_writer();
// Under the domain "platform::shell".
void log_shell(LogLevel level, const std::string& message);

}  // namespace platform::shell
