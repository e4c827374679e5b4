// Command-channel round trip: a page calls a command that answers at once,
// 2000 times in a row, each call awaited before the next. The handler
// measures the time between consecutive calls (one full round trip each:
// answer to the page, Promise resolution, next request) on the steady
// clock; the page reports its own performance.now() figures as well.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/json/json_reader.h"
#include "platform/shell/app.h"

using namespace platform;
using namespace platform::shell;

namespace {

constexpr int kCalls = 2000;

// What the page measured, in milliseconds.
struct PageFigures {
    double median = 0;
    double p95 = 0;
    double total = 0;
};

const json::Record<PageFigures>& page_figures_record() {
    static const auto record = json::Record<PageFigures>("PageFigures")
                                   .field("median", &PageFigures::median)
                                   .field("p95", &PageFigures::p95)
                                   .field("total", &PageFigures::total);
    return record;
}

const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  const ipc = window.__lumovaneIpc;
  for (let i = 0; i < 50; i++) await ipc.invoke('bench_echo', { i });  // warm-up
  await ipc.invoke('bench_start', {});
  const times = [];
  const begin = performance.now();
  for (let i = 0; i < 2000; i++) {
    const t0 = performance.now();
    await ipc.invoke('bench_echo', { i });
    times.push(performance.now() - t0);
  }
  const total = performance.now() - begin;
  times.sort((a, b) => a - b);
  await ipc.invoke('bench_done', { median: times[1000], p95: times[1900], total });
})();
</script></body></html>)";

struct Measure {
    bool started = false;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    auto measure = std::make_shared<Measure>();
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    builder.register_scheme("bench", [](const AppHandle&, const SchemeRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, kPage};
    });
    builder.set_command_handler([measure](const AppHandle& app, const CommandRequest& request, Responder responder) {
        if (request.command == "bench_echo") {
            if (measure->started) measure->arrivals.push_back(std::chrono::steady_clock::now());
            responder.resolve(request.args_json);
        } else if (request.command == "bench_start") {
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
