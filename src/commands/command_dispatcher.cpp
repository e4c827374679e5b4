#include "src/commands/command_dispatcher.h"

#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "platform/async/main_thread.h"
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

void answer(const Responder& responder, Deferred later) {
    later.then([responder](Result<json::Value> result) { answer(responder, result); });
}

// Runs `step`, answering with the fault should it throw.
template <typename Step>
void answering_faults(const Responder& responder, Step&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        answer(responder, platform::make_error(std::string("command failed: ") + e.what()));
    }
}

// Checks the caller, then runs the body at once or posts it to the blocking
// pool. `body` answers the call it is given.
template <typename Body>
void start(const CommandRow& row, const AppHandle& app, const CommandRequest& request, const Responder& responder,
           Body body) {
    CommandCaller caller{request.window_label, request.page_url};
    if (auto allowed = check_caller(row.caller, app, caller); !allowed)
        return answer(responder, platform::make_error(allowed.error()));
    auto run = [app, caller = std::move(caller), responder, body = std::move(body)] {
        answering_faults(responder, [&] { body(Call{app, caller}, responder); });
    };
    if (row.kind == CommandKind::Sync) return run();
    // Task bodies wait (for a network request, a child process), so they run
    // on the blocking pool: on a short-task worker each would be one fewer
    // for every other task until it ended. The task owns its copy of the
    // call; should it never run, the last responder copy rejects.
    (void)platform::async::Runtime::shared().post_blocking(std::move(run));
}

// Reads the arguments of the row's shape and starts its body.
struct Dispatch {
    const CommandRow& row;
    const AppHandle& app;
    const CommandRequest& request;
    const Responder& responder;

    void operator()(const PlainBody& plain) const {
        start(row, app, request, responder,
              [body = plain.body](const Call& call, const Responder& to) { answer(to, body(call)); });
    }
    template <typename A>
    void operator()(const TypedBody<A>& typed) const {
        auto args = read_arguments(row, typed, request);
        if (!args) return answer(responder, std::move(args).take_error());
        start(row, app, request, responder,
              [typed, args = std::move(args).value()](const Call& call, const Responder& to) {
                  if (typed.body)
                      answer(to, typed.body(call, args));
                  else
                      answer(to, typed.deferred(call, args));
              });
    }
};

}  // namespace

bool is_desktop_command(std::string_view name) { return find_command(name) != nullptr; }

bool desktop_invoke_handler(AppHandle app, const CommandRequest& request, Responder responder) {
    PLATFORM_EXPECT_MAIN_THREAD();
    const CommandRow* row = find_command(request.command);
    if (!row) return false;
    // The arguments and the caller are judged here, on the main thread; only
    // a task's body leaves it.
    answering_faults(responder, [&] { std::visit(Dispatch{*row, app, request, responder}, row->bodies); });
    return true;
}

}  // namespace lumovane
