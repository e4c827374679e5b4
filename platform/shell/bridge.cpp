// The command bridge between page scripts and the application.
//
// The engine's script-message signal does not say which frame, or which
// document, posted a message, and the message handler is visible in every
// frame of the page's script world. So the handler answers only requests
// that start with a random key, and the key lives only in the closure of the
// bridge's script, which is injected into the top frame alone. A subframe's
// scripts can post to the handler but cannot know the key (a cross-origin
// subframe cannot reach the top window's objects at all), so all they get is
// a refusal. A same-origin subframe can of course call its parent's
// `invoke()`, which is no more than the top page itself may do.
//
// A request is judged by the document that made it, never by what the view
// shows when the message is handled: the view's address moves to the next
// page as soon as a load starts, while the old document still runs. So each
// request carries its document's address, read through the document's own
// getter captured before any page script ran, and each load the shell starts
// itself hands the next document a new key: the old document keeps its own
// until the next document replaces it, and its requests still on their way
// after that are refused. A load that ends in no new page (dropped, sent to
// the browser) leaves the shown page as it was.
// A navigation the page makes itself keeps the key, and the documents on
// either side of it are each judged by their own address.
//
// One script world, not an isolated one passing DOM events to the page's
// world: each of those hops cost about a third of a round trip.

#include "platform/shell/bridge.h"

#include <jsc/jsc.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/main_thread.h"
#include "platform/core/random_hex.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app_core.h"
#include "platform/shell/shell_log.h"
#include "platform/shell/webkit_ptr.h"
#include "platform/shell/window_queries.h"

namespace platform::shell {

namespace {

// A document's key is what tells its requests from any other page's, so it
// must not be guessable: without the random source there is none, and every
// request is refused.
constexpr std::size_t kKeyBytes = 12;
constexpr std::size_t kKeyLength = 2 * kKeyBytes;  // in hex digits

std::string random_token() {
    auto token = random_hex(kKeyBytes);
    if (token) return std::move(*token);
    log_shell(LogLevel::Error, "the command bridge has no key, so every page call is refused: " + token.error());
    return {};
}

std::string js_string(const std::string& text) { return json::quoted(text); }

// A reply and the script context its request arrived in. The answer must be
// made in that context: a JSCValue from a context of our own would live in a
// second VM on the main thread, sharing the engine's atom table and
// allocator, and corrupt the engine's heap. Both are touched and released on
// the main thread only.
struct PendingReply {
    ScriptReplyPtr reply;
    GRef<JSCContext> context;
};

// The answers that go to the page as values rather than text: a string
// costs the engine's reply several per cent of a round trip more than these,
// and the page's parse of it more again.
JSCValue* literal_value(JSCContext* context, std::string_view json_text) {
    if (json_text == "null") return jsc_value_new_null(context);
    if (json_text == "true") return jsc_value_new_boolean(context, TRUE);
    if (json_text == "false") return jsc_value_new_boolean(context, FALSE);
    return nullptr;
}

// An answer is "o" + JSON text or "e" + error text. null, true and false go
// to the page as those values; any other JSON goes as its text, which the
// page's script parses, so that every value and the order of every object's
// keys come out exactly as written (the engine's own values lose that
// order). An error rejects the page's promise with the text as the error's
// message, which the page's script hands on as the rejection.
void deliver(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& payload) {
    if (payload.empty() || payload.front() != 'o') {
        webkit_script_message_reply_return_error_message(reply, payload.empty() ? "" : payload.c_str() + 1);
        return;
    }
    JSCValue* literal = literal_value(context, std::string_view(payload).substr(1));
    GRef<JSCValue> value = GRef<JSCValue>::adopt(literal ? literal : jsc_value_new_string(context, payload.c_str() + 1));
    webkit_script_message_reply_return_value(reply, value.get());
}

}  // namespace

struct ArgumentsText::State {
    std::shared_ptr<const json::Value> tree;  // null for a text given as is
    std::once_flag written;
    std::string text;
};

ArgumentsText::ArgumentsText(std::string text) : state_(std::make_shared<State>()) { state_->text = std::move(text); }

ArgumentsText ArgumentsText::written_from(std::shared_ptr<const json::Value> tree) {
    ArgumentsText out;
    out.state_ = std::make_shared<State>();
    out.state_->tree = std::move(tree);
    return out;
}

const std::string& ArgumentsText::str() const {
    static const std::string empty;
    if (!state_) return empty;
    if (state_->tree) std::call_once(state_->written, [this] { state_->text = json::write_compact_sorted(*state_->tree); });
    return state_->text;
}

std::ostream& operator<<(std::ostream& out, const ArgumentsText& text) { return out << text.str(); }

struct Responder::State {
    State(std::string command_name, WebKitScriptMessageReply* reply, JSCContext* context)
        : command(std::move(command_name)),
          pending(new PendingReply{ScriptReplyPtr(webkit_script_message_reply_ref(reply)), GRef<JSCContext>(context)}) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The text is made only for a request nobody answered.
    ~State() {
        if (answered.load()) return;
        send("e" + ("command " + command + " was not answered"));
    }

    void send(std::string payload) {
        if (answered.exchange(true)) return;
        if (async::MainThread::is_current()) {
            deliver(pending->reply.get(), pending->context.get(), payload);
            pending.reset();
            return;
        }
        PendingReply* raw = pending.release();
        bool posted = async::MainThread::post([raw, payload = std::move(payload)] {
            std::unique_ptr<PendingReply> owned(raw);
            deliver(owned->reply.get(), owned->context.get(), payload);
        });
        // With the loop gone nobody can be answered; the reply is left to the
        // process's end rather than released off the main thread.
        (void)posted;
    }

    std::string command;
    std::unique_ptr<PendingReply> pending;
    std::atomic<bool> answered{false};
};

Responder::Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}

void Responder::resolve(std::string json_text) const {
    json_text.insert(json_text.begin(), 'o');
    state_->send(std::move(json_text));
}

void Responder::reject(std::string error_text) const {
    error_text.insert(error_text.begin(), 'e');
    state_->send(std::move(error_text));
}

bool Responder::answered() const { return state_->answered.load(); }

const std::string& Responder::command() const { return state_->command; }

void prepare_bridge(AppCore& core) {
    const std::string name = core.config.ipc_object_name;
    core.bridge.handler = name;

    std::string define_public;
    if (core.config.public_api_enabled)
        define_public = "  Object.defineProperty(window, " + js_string(core.config.public_api_name) +
                        ", { value: api, writable: false, configurable: false, enumerable: false });\n";

    // Built-ins are captured at document start so later page scripts that
    // replace them cannot intercept the bridge's outgoing traffic or its key,
    // nor make it name another document's address.
    core.bridge.script_head =
        "(function () {\n"
        "  'use strict';\n"
        "  const handlers = window.webkit && window.webkit.messageHandlers;\n"
        "  const handler = handlers && handlers[" + js_string(core.bridge.handler) + "];\n"
        "  const KEY = ";
    core.bridge.script_tail =
        ";\n"
        "  const apply = Reflect.apply, post = handler && handler.postMessage;\n"
        "  const send = post ? apply(Function.prototype.bind, post, [handler]) : undefined;\n"
        "  const doc = document, addressOf = Object.getOwnPropertyDescriptor(Document.prototype, 'URL').get;\n"
        "  const refuse = Promise.reject.bind(Promise);\n"
        "  const parse = JSON.parse, stringify = JSON.stringify, Str = String;\n"
        "  const settle = (reply) => {\n"
        "    if (typeof reply !== 'string') return reply;\n"
        "    try { return parse(reply); } catch (error) { throw 'invalid answer from the shell'; }\n"
        "  };\n"
        // The shell rejects with an Error whose message is its text; the page
        // gets the text itself.
        "  const fail = (error) => { throw Str(error && typeof error.message === 'string' ? error.message : error); };\n"
        "  const invoke = (command, args) => {\n"
        "    if (typeof command !== 'string') return refuse('command name must be a string');\n"
        "    if (!send) return refuse('the shell is not reachable from this page');\n"
        "    let payload;\n"
        "    try { payload = args === undefined ? '{}' : stringify(args); }\n"
        "    catch (error) { return refuse('command arguments are not JSON: ' + Str(error)); }\n"
        "    if (payload === undefined) payload = '{}';\n"
        // The reply's own then, not a captured one applied by Reflect.apply,
        // which costs the engine several per cent of the round trip: a page
        // script that replaced it would see only answers the page can ask
        // for itself, never the key, which goes out through the captured send.
        "    return send(KEY + apply(addressOf, doc, []) + '\\n' + command + '\\n' + payload).then(settle, fail);\n"
        "  };\n"
        "  const api = Object.freeze({ invoke });\n"
        "  Object.defineProperty(window, " + js_string(name) +
        ", { value: api, writable: false, configurable: false, enumerable: false });\n" +
        define_public +
        "})();\n";
}

namespace {

void withdraw_key(Window::Record& record, std::string key) {
    if (key.empty()) return;
    // Only to answer a late request as refused rather than malformed.
    constexpr std::size_t kKeptWithdrawnKeys = 8;
    if (record.bridge.withdrawn_keys.size() == kKeptWithdrawnKeys) record.bridge.withdrawn_keys.pop_front();
    record.bridge.withdrawn_keys.push_back(std::move(key));
}

}  // namespace

void bridge_document_committed(Window::Record& record) {
    if (record.bridge.shown_key == record.bridge.key) return;
    withdraw_key(record, std::exchange(record.bridge.shown_key, record.bridge.key));
}

void renew_bridge_key(Window::Record& record) {
    PLATFORM_EXPECT_MAIN_THREAD();
    auto core = record.core.lock();
    if (!core || !record.content_manager) return;
    WebKitUserContentManager* manager = record.content_manager.get();
    if (record.bridge.script) webkit_user_content_manager_remove_script(manager, record.bridge.script.get());
    // The key of a load that never made its document goes; the shown
    // document's stays its own.
    if (record.bridge.key != record.bridge.shown_key) withdraw_key(record, std::move(record.bridge.key));
    record.bridge.key = random_token();
    const std::string script = core->bridge.script_head + js_string(record.bridge.key + ":") + core->bridge.script_tail;
    record.bridge.script.reset(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, record.bridge.script.get());
    if (record.bridge.initialization_script) {
        webkit_user_content_manager_remove_script(manager, record.bridge.initialization_script.get());
        webkit_user_content_manager_add_script(manager, record.bridge.initialization_script.get());
    }
}

namespace {

std::string not_allowed_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

struct BridgeContext {
    std::weak_ptr<AppCore> core;
    std::weak_ptr<Window::Record> record;
};

void handle_request(AppCore& core, const std::shared_ptr<Window::Record>& record, const CommandRequest& request,
                    const Responder& responder) {
    if (!core.access_policy) {
        responder.reject(not_allowed_text(request.command));
        return;
    }
    if (auto refusal = core.access_policy(request.command, request.window_label, request.page_url)) {
        responder.reject(*refusal);
        return;
    }

    AppHandle app = core.handle();
    if (auto builtin = core.builtin_commands.find(request.command); builtin != core.builtin_commands.end()) {
        builtin->second(app, Window(record), request, responder);
        return;
    }
    if (core.command_handler && core.command_handler(app, request, responder)) return;
    responder.reject("Command " + request.command + " not found");
}

// Compares in time that depends only on the length, so that the answers
// cannot tell a guessing frame how much of the key it has right.
bool starts_with_key(std::string_view text, std::string_view key) {
    if (text.size() <= key.size() || text[key.size()] != ':') return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        difference |= static_cast<unsigned char>(text[i] ^ key[i]);
    return difference == 0;
}

enum class Keyed { none, withdrawn, current };

// Which of the window's keys the text starts with. Every key is compared,
// so the time taken does not tell which one nearly matched.
Keyed key_of(std::string_view text, const Window::Record& record) {
    Keyed found = Keyed::none;
    for (const std::string& old : record.bridge.withdrawn_keys)
        if (starts_with_key(text, old)) found = Keyed::withdrawn;
    if (!record.bridge.shown_key.empty() && starts_with_key(text, record.bridge.shown_key)) found = Keyed::current;
    if (!record.bridge.key.empty() && starts_with_key(text, record.bridge.key)) found = Keyed::current;
    return found;
}

// Rejects malformed messages, and any without one of the window's keys,
// before anything else sees them. A request is the key, ':', the address of
// the document that made it, a line break, the command name, a line break
// and the arguments' JSON text.
Keyed parse_request(const char* text, const Window::Record& record, CommandRequest& request) {
    if (!text) return Keyed::none;
    const std::string_view whole(text);
    const Keyed keyed = key_of(whole, record);
    if (keyed == Keyed::none) return Keyed::none;
    const std::string_view body = whole.substr(kKeyLength + 1);
    const std::size_t end_of_address = body.find('\n');
    if (end_of_address == std::string_view::npos) return Keyed::none;
    const std::size_t end_of_name = body.find('\n', end_of_address + 1);
    if (end_of_name == std::string_view::npos) return Keyed::none;
    auto args = json::parse(body.substr(end_of_name + 1));
    if (!args.ok()) return Keyed::none;
    request.command = std::string(body.substr(end_of_address + 1, end_of_name - end_of_address - 1));
    request.args = std::make_shared<const json::Value>(std::move(args).value());
    // Written again compactly with sorted keys when read, so handlers see one form.
    request.args_json = ArgumentsText::written_from(request.args);
    request.window_label = record.label;
    request.page_url = std::string(body.substr(0, end_of_address));
    return keyed;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* context = static_cast<BridgeContext*>(data);
    auto core = context->core.lock();
    auto record = context->record.lock();
    GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
    CommandRequest request;
    const Keyed keyed = core && record ? parse_request(text.get(), *record, request) : Keyed::none;
    if (keyed == Keyed::none) {
        deliver(reply, jsc_value_get_context(value), "emalformed command request");
        return TRUE;
    }
    Responder responder(std::make_shared<Responder::State>(request.command, reply, jsc_value_get_context(value)));
    // A document the shell has moved the window away from may still run:
    // it is refused as any caller the policy does not admit.
    if (keyed == Keyed::withdrawn) {
        responder.reject(not_allowed_text(request.command));
        return TRUE;
    }
    try {
        handle_request(*core, record, request, responder);
    } catch (const std::exception& e) {
        responder.reject("command " + request.command + " failed: " + e.what());
    } catch (...) {
        responder.reject("command " + request.command + " failed");
    }
    return TRUE;
}

void answer_status(const Responder& responder, const Status& status) {
    if (status) responder.resolve("null");
    else responder.reject(status.error());
}

}  // namespace

void add_window_commands(AppCore& core) {
    core.builtin_commands["plugin:window|hide"] = [](const AppHandle&, const Window& caller, const CommandRequest&,
                                                     const Responder& responder) {
        answer_status(responder, caller.hide());
    };
    core.builtin_commands["plugin:window|close"] = [](const AppHandle&, const Window& caller, const CommandRequest&,
                                                      const Responder& responder) {
        // Answer first: closing may take the webview, and the reply with it.
        responder.resolve("null");
        async::MainThread::post([caller] { (void)caller.close(); });
    };
    core.builtin_commands["plugin:window|start_dragging"] = [](const AppHandle&, const Window& caller,
                                                               const CommandRequest&, const Responder& responder) {
        answer_status(responder, caller.start_dragging());
    };
    add_window_query_commands(core);
}

void install_bridge(AppCore& core, const std::shared_ptr<Window::Record>& record) {
    PLATFORM_EXPECT_MAIN_THREAD();
    WebKitUserContentManager* manager = record->content_manager.get();
    renew_bridge_key(*record);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, core.bridge.handler.c_str(),
                                                                           nullptr);
    std::string signal = "script-message-with-reply-received::" + core.bridge.handler;
    auto* context = new BridgeContext{core.weak_from_this(), record};
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(on_script_message), context,
                          [](gpointer data, GClosure*) { delete static_cast<BridgeContext*>(data); },
                          GConnectFlags(0));
}

}  // namespace platform::shell
