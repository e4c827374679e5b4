#include "src/commands/command_dispatcher.h"

#include <exception>
#include <string>
#include <utility>

#include "platform/async/runtime.h"
#include "platform/json/json_writer.h"
#include "src/commands/command_table.h"

namespace lumovane {

namespace json = platform::json;
using platform::Result;
using platform::shell::AppHandle;
using platform::shell::CommandCaller;
using platform::shell::CommandRequest;
using platform::shell::Responder;

namespace {

// The one place an answer is written; the responder delivers it on the
// main thread from wherever it is called.
void answer(const Responder& responder, const Result<json::Value>& result) {
    if (!result) {
        responder.reject(result.error());
        return;
    }
    json::Writer writer(json::Style::Compact);
    writer.value(*result);
    responder.resolve(writer.take());
}

// Reads the arguments, checks the caller and runs or starts the body, on the calling thread;
// the answer is written when the body's result is there. Never throws.
void run(const CommandRow& row, const AppHandle& app, const CommandRequest& request, const Responder& responder) {
    try {
        auto args = read_arguments(row, request);
        if (!args) return answer(responder, std::move(args).take_error());
        const CommandCaller caller{request.window_label, request.page_url};
        if (auto allowed = check_caller(row.caller, app, caller); !allowed)
            return answer(responder, platform::make_error(allowed.error()));
        const Call call{app, caller, *args};
        if (row.body) return answer(responder, row.body(call));
        row.deferred(call).then([responder](Result<json::Value> result) { answer(responder, result); });
    } catch (const std::exception& e) {
        answer(responder, platform::make_error(std::string("command failed: ") + e.what()));
    }
}

}  // namespace

bool is_desktop_command(std::string_view name) { return find_command(name) != nullptr; }

bool desktop_invoke_handler(AppHandle app, const CommandRequest& request, Responder responder) {
    const CommandRow* row = find_command(request.command);
    if (!row) return false;
    if (row->kind == CommandKind::Sync) {
        run(*row, app, request, responder);
        return true;
    }
    // Task bodies wait (for the main thread, a network request, a child
    // process), so they run on the blocking pool: on a short-task worker each
    // would be one fewer for every other task until it ended. The task owns
    // its copy of the call; should it never run, the last responder copy
    // rejects.
    (void)platform::async::Runtime::shared().post_blocking(
        [row, app, request, responder] { run(*row, app, request, responder); });
    return true;
}

}  // namespace lumovane
