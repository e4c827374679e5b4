// Command-channel round trip: a page calls a desktop command that answers at
// once, 2000 times in a row, each call awaited before the next. The call
// takes the shell's whole path: the bridge, the built-in access policy with a
// capability for the page, and the dispatcher reading the command's
// arguments. The handler measures the time between consecutive calls (one
// full round trip each: answer to the page, Promise resolution, next
// request) on the steady clock; the page reports its own performance.now()
// figures as well, and how many answers were not the ones expected.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "context/access_policy.h"
#include "platform/json/json_reader.h"
#include "platform/shell/app.h"
#include "src/commands/command_dispatcher.h"

using namespace platform;
using namespace platform::shell;

namespace {

constexpr int kCalls = 2000;

// What the page measured, in milliseconds.
struct PageFigures {
    double median = 0;
    double p95 = 0;
    double total = 0;
    double wrong = 0;
};

const json::Record<PageFigures>& page_figures_record() {
    static const auto record = json::Record<PageFigures>("PageFigures")
                                   .field("median", &PageFigures::median)
                                   .field("p95", &PageFigures::p95)
                                   .field("total", &PageFigures::total)
                                   .field("wrong", &PageFigures::wrong);
    return record;
}

const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  const ipc = window.__lumovaneIpc;
  // A rejected call ends the run as wrong answers, never as a fast one.
  let wrong = 0;
  const times = [];
  let begin = 0;
  try {
    for (let i = 0; i < 50; i++)  // warm-up
      if (await ipc.invoke('desktop_shell_set_zen_mode', { available: true, active: (i & 1) === 0 }) !== ((i & 1) === 0)) wrong++;
    await ipc.invoke('bench_start', {});
    begin = performance.now();
    for (let i = 0; i < 2000; i++) {
      const t0 = performance.now();
      const answer = await ipc.invoke('desktop_shell_set_zen_mode', { available: true, active: (i & 1) === 0 });
      times.push(performance.now() - t0);
      if (answer !== ((i & 1) === 0)) wrong++;
    }
  } catch (error) {
    wrong = 1e9;
  }
  const total = performance.now() - begin;
  times.sort((a, b) => a - b);
  await ipc.invoke('bench_done', { median: times[1000] || 0, p95: times[1900] || 0, total, wrong });
})();
</script></body></html>)";

struct Measure {
    bool started = false;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The page's grant, as the shell adds the capabilities of its own origins.
lumovane::Capability bench_capability() {
    lumovane::Capability capability;
    capability.identifier = "bench";
    capability.description = "The benchmark page";
    capability.urls = {"bench://localhost/"};
    capability.windows = {"bench"};
    capability.permissions = {"allow-desktop-shell-set-zen-mode"};
    return capability;
}

}  // namespace

int main(int argc, char** argv) {
    auto measure = std::make_shared<Measure>();
    auto policy = lumovane::AccessPolicy::create_builtin();
    if (!policy) {
        std::fprintf(stderr, "access policy: %s\n", policy.error().c_str());
        return 1;
    }
    if (auto added = (*policy)->add_capability(bench_capability()); !added) {
        std::fprintf(stderr, "capability: %s\n", added.error().c_str());
        return 1;
    }
    std::shared_ptr<const lumovane::AccessPolicy> shared_policy = std::move(policy).value();
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    // The benchmark's own commands are admitted; the desktop command passes
    // the shell's policy.
    builder.set_access_policy([shared_policy](std::string_view command, std::string_view label,
                                              std::string_view url) -> std::optional<std::string> {
        if (command.starts_with("bench_")) return std::nullopt;
        return shared_policy->check(command, label, url);
    });
    builder.register_scheme("bench", [](const AppHandle&, const SchemeRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, kPage};
    });
    builder.set_command_handler([measure](const AppHandle& app, const CommandRequest& request, Responder responder) {
        if (!request.command.starts_with("bench_")) {
            if (measure->started) measure->arrivals.push_back(std::chrono::steady_clock::now());
            return lumovane::desktop_invoke_handler(app, request, std::move(responder));
        }
        if (request.command == "bench_start") {
            measure->started = true;
            responder.resolve("null");
        } else if (request.command == "bench_done") {
            responder.resolve("null");
            std::vector<double> gaps;
            for (size_t i = 1; i < measure->arrivals.size(); ++i)
                gaps.push_back(ms(measure->arrivals[i] - measure->arrivals[i - 1]));
            std::sort(gaps.begin(), gaps.end());
            auto page = json::decode(request.args_json, page_figures_record());
            if (!page.ok()) {
                std::fprintf(stderr, "page figures: %s\n", page.error().c_str());
                app.exit(1);
                return true;
            }
            if (page->wrong != 0) {
                std::fprintf(stderr, "%.0f answers were not the page's own choice\n", page->wrong);
                app.exit(1);
                return true;
            }
            std::printf("calls %zu\n", measure->arrivals.size());
            std::printf("round trip (shell clock): median %.4f ms, p95 %.4f ms\n", gaps[gaps.size() / 2],
                        gaps[gaps.size() * 95 / 100]);
            std::printf("round trip (page clock): median %.4f ms, p95 %.4f ms, mean %.4f ms\n",
                        page->median, page->p95, page->total / kCalls);
            std::fflush(stdout);
            app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    builder.set_setup([](const AppHandle& app) -> Status {
        WindowOptions options;
        options.label = "bench";
        options.url = "bench://localhost/";
        options.inner_size = {800, 600};
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        return ok_status();
    });
    auto app = builder.build(argc, argv);
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    return (*app)->run([](const AppHandle&, RunEvent&) {});
}
