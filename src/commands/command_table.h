#pragma once
// The shell's 32 page commands, one row each: the name, where the body runs,
// the reader of its JSON arguments, the rule its caller must pass (which
// names the shell page, if any, the access policy grants it to) and the
// body. The rows are checked at compile time against the application
// manifest's command list, so a command cannot lack a body or a grant.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "context/access_policy.h"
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

// Who may call a command. The dispatcher checks the rule on the main thread
// after the arguments are read and before the body runs or is posted; Any
// admits every caller the access policy let through.
enum class CallerRule {
    Any,
    MainWindow,              // the main window
    MainWindowForExport,     // the same, refused with the export's own text
    LocalRuntimeWindow,      // the main window on a page of the local runtime
    LocalRuntimeForUpdates,  // the same, refused with the updater's own text
    UpdateWindow,            // the software update window on its page
    RecoveryPage,            // the main window on the Remote Runtime recovery page
    CredentialRecovery,      // the main window on the start-up failure page or the local runtime
    TrayPanel,               // the tray panel window on its page, as it is now
    ShownTrayPanel,          // the same while the panel is shown
};

// The shell page the rule admits callers on, if it names one. The access
// policy grants a row's command to that page's window and origins, so a
// page's commands are named only by their rows. The credential recovery's
// other caller, the local runtime, is granted by the runtime's capability.
constexpr std::optional<ShellPage> caller_page(CallerRule rule) {
    switch (rule) {
        case CallerRule::UpdateWindow:
            return ShellPage::update_window;
        case CallerRule::RecoveryPage:
            return ShellPage::recovery;
        case CallerRule::CredentialRecovery:
            return ShellPage::startup_error;
        case CallerRule::TrayPanel:
        case CallerRule::ShownTrayPanel:
            return ShellPage::tray_panel;
        case CallerRule::Any:
        case CallerRule::MainWindow:
        case CallerRule::MainWindowForExport:
        case CallerRule::LocalRuntimeWindow:
        case CallerRule::LocalRuntimeForUpdates:
            return std::nullopt;
    }
    return std::nullopt;
}

// Passes, or gives the text the call is rejected with.
platform::Status check_caller(CallerRule rule, const platform::shell::AppHandle& app,
                              const platform::shell::CommandCaller& caller);

// One call as a body sees it: its caller checked.
struct Call {
    const platform::shell::AppHandle& app;
    const platform::shell::CommandCaller& caller;
};
using Answer = platform::Result<platform::json::Value>;
// A body that answers later without a thread waiting for it starts its work
// (a dialog, a child process) and returns the future that work fulfils. It
// copies what it keeps of the call, which ends when it returns.
using Deferred = platform::async::Future<platform::json::Value>;

// The body of a command without JSON arguments.
struct PlainBody {
    Answer (*body)(const Call&) = nullptr;
};
// The reader and body of a command whose JSON arguments are an `A`: the
// row's constructor takes both for one `A`, so a body cannot be given
// arguments of another command's shape.
template <typename A>
struct TypedBody {
    platform::Result<A> (*read)(const CommandArguments&) = nullptr;
    // Exactly one of the two is set.
    Answer (*body)(const Call&, const A&) = nullptr;
    Deferred (*deferred)(const Call&, const A&) = nullptr;
};

template <typename Records>
struct BodiesOf;
template <typename... A>
struct BodiesOf<std::variant<NoArguments, A...>> {
    using type = std::variant<PlainBody, TypedBody<A>...>;
};
// One alternative for each argument record.
using CommandBodies = BodiesOf<Arguments>::type;

struct CommandRow {
    // An empty row, only as a slot to be filled; the table refuses to build
    // while one is left.
    constexpr CommandRow() = default;
    constexpr CommandRow(std::string_view n, CommandKind k, CallerRule c, Answer (*b)(const Call&))
        : name(n), kind(k), caller(c), bodies(PlainBody{b}) {}
    template <typename A>
    constexpr CommandRow(std::string_view n, CommandKind k, platform::Result<A> (*r)(const CommandArguments&),
                         CallerRule c, std::type_identity_t<Answer (*)(const Call&, const A&)> b)
        : name(n), kind(k), caller(c), bodies(TypedBody<A>{r, b, nullptr}) {}
    template <typename A>
    constexpr CommandRow(std::string_view n, CommandKind k, platform::Result<A> (*r)(const CommandArguments&),
                         CallerRule c, std::type_identity_t<Deferred (*)(const Call&, const A&)> d)
        : name(n), kind(k), caller(c), bodies(TypedBody<A>{r, nullptr, d}) {}

    std::string_view name;
    CommandKind kind = CommandKind::Sync;
    CallerRule caller = CallerRule::Any;
    // The reader of the row's JSON arguments, in table order, and its body.
    CommandBodies bodies;
};

inline constexpr std::size_t kCommandCount = kApplicationCommands.size();
const std::array<CommandRow, kCommandCount>& command_rows();
// The row of exactly `name` (byte for byte), or nullptr.
const CommandRow* find_command(std::string_view name);

// Every command the shell's own pages call, for the access policy: the rows
// whose caller rule names a page, then the window-shell commands they call.
std::span<const PageCommand> shell_page_commands();

// Reads the arguments of a call to the row's command.
platform::Result<Arguments> read_arguments(const CommandRow& row, std::string_view args_json);
// The same from the bridge's tree of them, when the request has one.
platform::Result<Arguments> read_arguments(const CommandRow& row, const platform::shell::CommandRequest& request);
// The same as the row's own record, with `typed` the row's bodies.
template <typename A>
platform::Result<A> read_arguments(const CommandRow& row, const TypedBody<A>& typed,
                                   const platform::shell::CommandRequest& request) {
    if (request.args) return typed.read(CommandArguments(row.name, *request.args));
    return typed.read(CommandArguments(row.name, std::string_view(request.args_json)));
}

}  // namespace lumovane
