#pragma once
// Internal: what a window's signal handlers share (window.cpp, navigation.cpp).
// Not for use outside platform/shell.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/async/catching.h"
#include "platform/shell/app_core.h"
#include "platform/shell/shell_log.h"

namespace platform::shell {

using RecordPtr = std::shared_ptr<Window::Record>;

// Signal handlers get a weak reference: the record owns nothing of GTK's
// lifetime and must not keep itself alive through its own signals.
struct SignalData {
    std::weak_ptr<Window::Record> record;
};

inline RecordPtr record_from(gpointer data) { return static_cast<SignalData*>(data)->record.lock(); }

template <typename Handler>
void connect_signal(gpointer instance, const char* signal, Handler handler, const RecordPtr& record,
                    GConnectFlags flags = GConnectFlags(0)) {
    g_signal_connect_data(
        instance, signal, G_CALLBACK(handler), new SignalData{record},
        [](gpointer data, GClosure*) { delete static_cast<SignalData*>(data); }, flags);
}

// Runs a handler or service the shell was given; what it throws is logged
// as "<failure>: <reason>".
template <typename F>
void run_caught(const std::string& failure, F&& fn) {
    async::run_catching(std::forward<F>(fn), failure, failure,
                        [](const std::string& text) { log_shell(LogLevel::Error, text); });
}

}  // namespace platform::shell
