#pragma once
// The page-to-shell command channel as the application sees it.
//
// A page calls `window.<bridge>.invoke(command, args)`; the Promise resolves
// with the JSON answer or rejects with the error text (a string). Each call
// passes the access policy first, then the built-in commands registered by
// name (the window commands "plugin:window|hide", "plugin:window|close",
// "plugin:window|start_dragging" and the window queries such as
// "plugin:window|is_visible" are always there), then the application's
// command handler. Every request is answered
// exactly once.
//
// Only the top frame can call. The web engine does not tell which frame
// posted a script message, so the handler answers only requests that carry
// a key known to the bridge's script alone, which is injected into the top
// frame only. A subframe can post to the handler but is refused, and a
// cross-origin subframe cannot reach the top window's objects. A same-origin
// subframe can call its parent's `invoke()` like any script of the top page;
// admission is always decided for the top-level page URL.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json_value.h"

namespace platform::shell {

class AppHandle;
class Window;

// The JSON text of a request's arguments, compact with sorted keys, as every
// handler reads it. The bridge hands over the tree it parsed and the text is
// written from it when a handler first reads it, once for every copy of the
// request: most handlers read the tree, and writing the text for each call
// was a sixth of the bridge's own time. Safe to read from any thread.
class ArgumentsText {
public:
    // Implicit both ways, so that the field reads and is set as a string.
    ArgumentsText() = default;
    ArgumentsText(std::string text);  // the text as given
    ArgumentsText(const char* text) : ArgumentsText(std::string(text)) {}
    // Written from `tree`, which must not be null, when first read.
    static ArgumentsText written_from(std::shared_ptr<const json::Value> tree);

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    friend std::ostream& operator<<(std::ostream& out, const ArgumentsText& text);

private:
    struct State;
    std::shared_ptr<State> state_{};
};

// Who called a command: the calling window and its top-level page URL.
struct CommandCaller { std::string window_label; std::string page_url; };

struct CommandRequest {
    std::string command{};
    ArgumentsText args_json{};   // JSON text of the arguments; "{}" when the page gave none
    // The arguments as the bridge parsed them, shared by every copy of the
    // request so that a handler need not parse args_json again; none for a
    // request the bridge did not make.
    std::shared_ptr<const json::Value> args{};
    std::string window_label{};  // the label of the calling window
    std::string page_url{};      // the calling webview's top-level page URL
};


// Completes one command request, once, from any thread. Copies share the
// request; when the last copy goes away unanswered the page receives a
// rejection, so a request can never hang.
class Responder {
public:
    struct State;
    explicit Responder(std::shared_ptr<State> state);

    // `json_text` must be JSON text ("null" for no value).
    void resolve(std::string json_text) const;
    void reject(std::string error_text) const;
    // Whether resolve() or reject() has been called.
    bool answered() const;
    const std::string& command() const;

private:
    std::shared_ptr<State> state_{};
};

// Admission check run before a request reaches any handler: nullopt admits,
// a text refuses (the page's Promise rejects with it). Runs on the main
// thread. Without a policy nothing is admitted.
using AccessPolicy = std::function<std::optional<std::string>(
    std::string_view command, std::string_view window_label, std::string_view page_url)>;

// The application's command handler, on the main thread. Returns whether it
// took the request; when it returns false the page receives
// "Command <name> not found". It may keep copies of the responder and
// answer later from any thread.
using CommandHandler = std::function<bool(AppHandle app, const CommandRequest& request, Responder responder)>;

// A built-in command, taken by its exact name before the application's
// handler sees the request. Runs on the main thread with the
// calling window; it answers the responder (now or later, from any thread).
using BuiltinCommand = std::function<void(const AppHandle& app, const Window& caller,
                                          const CommandRequest& request, const Responder& responder)>;

}  // namespace platform::shell
