/*
 * Vets a URL, starts xdg-open on it and turns the way that process ends into a Status. The
 * blocking and the asynchronous form share the check and the error texts; the first waits for the
 * child itself, the second leaves the wait to a GLib child watch. PendingOpen carries the callback
 * to on_opener_exit and belongs to the watch source, which frees it.
 */
#include "platform/services/external_url.h"

#include <glib.h>
#include <sys/wait.h>

#include <string>

#include "platform/core/glib_ptr.h"
#include "platform/process/child_process.h"

namespace platform::services {
namespace {

constexpr const char* kRefused = "external URL must be an HTTP(S) URL without credentials";
constexpr const char* kLaunchFailed = "failed to launch external opener: ";
constexpr const char* kUnsuccessful = "external opener exited unsuccessfully";

struct PendingOpen {
    OpenerDone done;
};

void on_opener_exit(GPid pid, gint wait_status, gpointer user_data) {
    auto* pending = static_cast<PendingOpen*>(user_data);
    g_spawn_close_pid(pid);
    // The exit code means something only after a normal exit, so WIFEXITED comes first. An opener
    // killed by a signal counts as unsuccessful, just like one that exits with 3.
    bool success = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    pending->done(success ? platform::ok_status() : platform::make_error(kUnsuccessful));
}

// Also runs when the source goes away without the exit being seen.
void free_pending_open(gpointer user_data) { delete static_cast<PendingOpen*>(user_data); }

}  // namespace

bool is_openable_external_url(const platform::url::Url& url) {
    return (url.scheme() == "http" || url.scheme() == "https") && url.host().has_value() &&
           !url.host()->empty() && url.username().empty() && url.password().empty();
}

platform::Status open_external_url(const platform::url::Url& url) {
    if (!is_openable_external_url(url)) return platform::make_error(kRefused);
    auto child = process::spawn({.argv = {"xdg-open", url.href()}});
    if (!child.ok()) return platform::make_error(kLaunchFailed + child.error());
    auto exit = child->wait();
    if (!exit.ok() || !exit->success()) return platform::make_error(kUnsuccessful);
    return platform::ok_status();
}

void open_external_url_async(const platform::url::Url& url, OpenerDone done) {
    if (!is_openable_external_url(url)) {
        done(platform::make_error(kRefused));
        return;
    }
    auto child = process::spawn({.argv = {"xdg-open", url.href()}});
    if (!child.ok()) {
        done(platform::make_error(kLaunchFailed + child.error()));
        return;
    }
    // The child watch reaps the opener.
    GSourcePtr source(g_child_watch_source_new(child->hand_over()));
    // The cast is needed because a child watch calls back with a pid and a wait status, unlike a
    // plain GSourceFunc.
    g_source_set_callback(source.get(), G_SOURCE_FUNC(on_opener_exit),
                          new PendingOpen{std::move(done)}, free_pending_open);
    // The context takes its own reference, so the watch outlives the local pointer.
    g_source_attach(source.get(), g_main_context_get_thread_default());
}

}  // namespace platform::services
