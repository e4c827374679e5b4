#pragma once
// Where the window shell's own messages and those of GLib, GTK and WebKit go.
// The default hook writes "<domain>: <message>" to standard error and drops
// debug messages. Set the hook before building the application.

#include <functional>
#include <string_view>

namespace platform::shell {

enum class LogLevel { Error, Warn, Info, Debug };

// `domain` is the GLib log domain ("Gtk", "GLib-GObject", ...) or
// "platform::shell" for the shell's own messages.
using LogHook = std::function<void(LogLevel level, std::string_view domain, std::string_view message)>;

// Replaces the hook (an empty hook restores the default). Thread-safe.
void set_log_hook(LogHook hook);
// Sends one message through the current hook. Thread-safe.
void log_message(LogLevel level, std::string_view domain, std::string_view message);

}  // namespace platform::shell
