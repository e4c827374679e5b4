// A small program for the shell test: services in order, a service that
// ends the process during build, and restart with a leaked descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/shell/app.h"

using namespace platform;
using namespace platform::shell;

namespace {

std::string generation() {
    const char* g = std::getenv("PROBE_GENERATION");
    return g ? g : "0";
}

class Probe : public Service {
public:
    explicit Probe(std::string name, bool hand_over = false) : name_(std::move(name)), hand_over_(hand_over) {}
    std::string_view name() const override { return name_; }
    Result<ServiceInit> init(const AppHandle&) override {
        std::printf("init %s %s\n", name_.c_str(), generation().c_str());
        if (hand_over_ && std::getenv("PROBE_HANDOVER")) return ServiceInit::exit_process(4);
        return ServiceInit::proceed();
    }
    void before_restart(const AppHandle&) override { std::printf("before_restart %s\n", name_.c_str()); }

private:
    std::string name_;
    bool hand_over_;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Checked before anything else can reuse the number.
    std::string fd_state;
    if (const char* fd = std::getenv("PROBE_FD")) fd_state = fcntl(std::atoi(fd), F_GETFD) == -1 ? "closed" : "leaked";
    AppBuilder builder;
    builder.add_service(std::make_unique<Probe>("first"));
    builder.add_service(std::make_unique<Probe>("handover", true));
    builder.add_service(std::make_unique<Probe>("late"));
    builder.set_setup([fd_state](const AppHandle& app) -> Status {
        if (generation() == "0") {
            int fds[2];
            if (pipe(fds) != 0) return make_error("pipe failed");  // deliberately inheritable
            setenv("PROBE_GENERATION", "1", 1);
            setenv("PROBE_FD", std::to_string(fds[0]).c_str(), 1);
            Status restarted = app.restart();
            std::printf("restart failed: %s\n", restarted.error().c_str());
            app.exit(9);
            return ok_status();
        }
        std::printf("fd %s\n", fd_state.c_str());
        std::string args;
        for (const auto& arg : app.args()) args += " " + arg;
        std::printf("args%s\n", args.c_str());
        app.exit(5);
        return ok_status();
    });
    auto app = builder.build(argc, argv);
    if (!app) {
        std::printf("build failed: %s\n", app.error().c_str());
        return 1;
    }
    return (*app)->run([](const AppHandle&, RunEvent&) {});
}
