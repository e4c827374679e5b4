#pragma once
// The shell's 32 page commands, one row each: the name, where the body runs,
// the reader of its JSON arguments, the rule its caller must pass and the
// body. The rows are checked at compile time against the application
// manifest's command list, so a command cannot lack a body or a grant.

#include <array>
#include <cstddef>
#include <string_view>

#include "context/permission_manifests.h"
#include "platform/async/future.h"
#include "platform/core/result.h"
#include "platform/json/json_value.h"
#include "platform/shell/app.h"
#include "platform/shell/command.h"
#include "src/commands/command_arguments.h"

namespace lumovane {

enum class CommandKind {
    Sync,  // the body runs at once on the main thread
    Task,  // the body runs on the blocking pool, where it may wait; the answer goes out on the main thread
};

// Who may call a command. The dispatcher checks the rule after the arguments
// are read and before the body runs. A body that must look at something
// before it can judge its caller (the tray panel reads its window's URL, the
// data reset its settings) keeps its own check and has the rule Any.
enum class CallerRule {
    Any,
    MainWindow,              // the main window
    LocalRuntimeWindow,      // the main window on a page of the local runtime
    LocalRuntimeForUpdates,  // the same, refused with the updater's own text
    UpdateWindow,            // the software update window on its page
    RecoveryPage,            // the main window on the Remote Runtime recovery page
};

// Passes, or gives the text the call is rejected with.
platform::Status check_caller(CallerRule rule, const platform::shell::AppHandle& app,
                              const platform::shell::CommandCaller& caller);

// One call as a body sees it: its arguments read, its caller checked.
struct Call {
    const platform::shell::AppHandle& app;
    const platform::shell::CommandCaller& caller;
    const Arguments& args;
};
using Body = platform::Result<platform::json::Value> (*)(const Call&);
// A body that answers later without a thread waiting for it: it starts its
// work (a dialog, a child process) and returns the future that work
// fulfils. It copies what it keeps of the call, which ends when it returns.
using DeferredBody = platform::async::Future<platform::json::Value> (*)(const Call&);
using ArgumentReader = platform::Result<Arguments> (*)(const CommandArguments& args);

struct CommandRow {
    // An empty row, only as a slot to be filled; the table refuses to build
    // while one is left.
    constexpr CommandRow() = default;
    constexpr CommandRow(std::string_view n, CommandKind k, ArgumentReader r, CallerRule c, Body b)
        : name(n), kind(k), read(r), caller(c), body(b) {}
    constexpr CommandRow(std::string_view n, CommandKind k, ArgumentReader r, CallerRule c, DeferredBody d)
        : name(n), kind(k), read(r), caller(c), deferred(d) {}

    std::string_view name;
    CommandKind kind = CommandKind::Sync;
    // Reads the row's JSON arguments in table order.
    ArgumentReader read = nullptr;
    CallerRule caller = CallerRule::Any;
    // Exactly one of the two is set.
    Body body = nullptr;
    DeferredBody deferred = nullptr;
};

inline constexpr std::size_t kCommandCount = kApplicationCommands.size();
const std::array<CommandRow, kCommandCount>& command_rows();
// The row of exactly `name` (byte for byte), or nullptr.
const CommandRow* find_command(std::string_view name);

// Reads the arguments of a call to the row's command.
platform::Result<Arguments> read_arguments(const CommandRow& row, std::string_view args_json);
// The same from the bridge's tree of them, when the request has one.
platform::Result<Arguments> read_arguments(const CommandRow& row, const platform::shell::CommandRequest& request);

}  // namespace lumovane
