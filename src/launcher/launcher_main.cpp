// The program's entry as users start it. A later launch while the shell runs
// is handed over here, before the toolkit and the web engine are loaded:
// mapping and relocating those costs a dozen times the hand-over itself.
// Every other launch becomes the shell by exec, in this same process, so the
// pid, the arguments and the start-up trace's start stay the launch's own.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/dirs.h"
#include "platform/core/os_error.h"
#include "platform/services/instance_hand_over.h"
#include "src/identity/command_line.h"
#include "src/identity/launch_names.h"
#include "src/identity/process_entry.h"
#include "src/state/startup_trace.h"

int main(int argc, char** argv) {
    using namespace lumovane;
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const int answered = answer_command_line(arguments); answered >= 0) return answered;
    fix_startup_trace_start();
    record_startup_phase("process_entry");
    remove_key_carrying_variables();

    // Only a name with an owner decides here. Claiming it is the shell's, so
    // of two launches that both find it free one still hands over there.
    const auto handed = platform::services::hand_over_if_owned(single_instance_names(), arguments);
    if (handed.outcome != platform::services::HandOverOutcome::NoOwner) {
        const int code =
            handed.outcome == platform::services::HandOverOutcome::Refused ? report_refused_launch(handed.refusal) : 0;
        std::fflush(nullptr);
        return code;
    }

    auto self = platform::dirs::current_exe();
    if (!self) exit_unrecoverable("cannot find the Lumovane desktop shell: " + self.error());
    const std::string shell = program_beside(*self, kShellExecutableName).string();
    if (!hand_startup_trace_to_exec())
        exit_unrecoverable(std::string("failed to set ") + kStartupTraceHandOffVariable +
                           " in the environment: " + platform::os_error_text(errno));
    std::fflush(nullptr);
    ::execv(shell.c_str(), argv);
    exit_unrecoverable("failed to start " + shell + ": " + platform::os_error_text(errno));
}
