// A minimal program built on the single-instance service and the shell's
// second-launch handler, for tests and benchmarks. It reports on standard
// output, one line each:
//   "primary" | "unguarded"              after claiming the name
//   "handover {"argv":[...],"cwd":...}"  a later launch arrived
//   "deep-link <payload>"                the deep-link service took a URL
//   "reopen"                             the main window would be reopened
//   "done"                               the handler has returned
//   a log line                           the shell logged (a refused launch)
//   "released"                           after "release" on standard input
// A second launch hands over and exits 0 without output (refused: the
// shell's exit code, the reason on standard error). The primary runs
// until its standard input ends. PROBE_BUS_NAME replaces the bus name.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/json/json_writer.h"
#include "platform/services/deep_links.h"
#include "platform/services/single_instance.h"
#include "src/app/service_settings.h"

namespace {

void say(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
    (void)ignored;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    auto names = lumovane::single_instance_names();
    if (const char* name = std::getenv("PROBE_BUS_NAME")) {
        names.bus_name = name;
        names.object_path = platform::services::object_path_for_bus_name(name);
    }

    auto deep_links = lumovane::make_deep_links({"lumovane"});
    deep_links->listen([](std::string_view, const std::string& payload) { say("deep-link " + payload); });
    auto shell_handler = lumovane::make_second_launch_handler(deep_links, [] {
        say("reopen");
        return platform::ok_status();
    });

    auto claim = platform::services::claim_single_instance(
        names, arguments,
        [&](std::vector<std::string> args, std::string cwd) {
            using platform::json::Value;
            say("handover " + platform::json::write_compact(
                                  Value::object({{"argv", Value::Array(args.begin(), args.end())}, {"cwd", cwd}})));
            shell_handler(std::move(args), std::move(cwd));
            say("done");
        },
        lumovane::second_launch_limits());

    switch (claim.role) {
        case platform::services::InstanceRole::SecondLaunch:
            return claim.refusal ? lumovane::report_refused_launch(*claim.refusal) : 0;
        case platform::services::InstanceRole::Unguarded:
            say("unguarded");
            return 0;
        case platform::services::InstanceRole::Primary:
            say("primary");
            break;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "release") {
            claim.guard->release();
            say("released");
        }
    }
    claim.guard.reset();
    return 0;
}
