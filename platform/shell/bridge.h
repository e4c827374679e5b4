#pragma once
// Internal: the command bridge between a window's documents and the
// application (bridge.cpp). Not for use outside platform/shell.

#include <deque>
#include <memory>
#include <string>

#include "platform/shell/app.h"
#include "platform/shell/webkit_ptr.h"

namespace platform::shell {

// The application's side of the bridge, fixed at build: the name of its
// message handler, and its script, which is the head, a document's key and
// the tail.
struct AppBridge {
    std::string handler;
    std::string script_head;
    std::string script_tail;
};

// A window's side of the bridge. Main thread only.
struct WindowBridge {
    // The key the next document gets, and the script that hands it to that
    // document alone (see renew_bridge_key); the key of the document shown,
    // valid until another document replaces it.
    std::string key;
    std::string shown_key;
    std::deque<std::string> withdrawn_keys;  // the latest few
    UserScriptPtr script;
    // Re-added after the bridge's own whenever that is renewed, so the two
    // keep their order.
    UserScriptPtr initialization_script;
};

// Main thread (those that run after the build check it at their entry:
// PLATFORM_EXPECT_MAIN_THREAD).
void prepare_bridge(AppCore& core);
void add_window_commands(AppCore& core);
void install_bridge(AppCore& core, const std::shared_ptr<Window::Record>& record);
// Hands a new key to the next document the window loads; the document shown
// keeps its own until another replaces it (bridge_document_committed), so a
// load that ends in no new page leaves it as it was. Called before every
// load the shell starts.
void renew_bridge_key(Window::Record& record);
// The main frame committed a document: the one it replaced loses its key.
void bridge_document_committed(Window::Record& record);

}  // namespace platform::shell
