// Command-channel round trip against the engine's bare one, in one page: the
// page takes turns between blocks of 50 awaited calls through the shell's
// bridge (a desktop command that answers at once, through the built-in
// access policy with a capability for the page and the dispatcher reading
// the arguments), blocks of 50 posts straight to a WebKit message handler
// with reply, registered on the same webview and answered at once, and, for
// reference, blocks of the same bare posts each followed by one promise
// reaction. The bridge needs that one reaction whatever it does, to hand the
// page an error's text rather than the engine's error object, so the third
// channel is the floor a page-facing bridge can reach. Each round runs the
// three blocks in an order turned by one place a round. Ten sets of 21
// rounds; a set's figure for each channel is the median of its blocks'
// medians. The channels run in the same processes and, block by block, at
// nearly the same moment: this machine's speed drifts within a second by
// more than the channel's whole cost, and separate programs differ from run
// to run by as much. The handlers measure the time between consecutive calls
// of a block on the steady clock (the page's clock is coarsened), and the
// page reports how many answers were not the ones expected.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/support/stats.h"
#include "bench_app.h"
#include "context/access_policy.h"
#include "platform/json/json_reader.h"
#include "platform/shell/app.h"
#include "src/commands/command_dispatcher.h"
#include "src/commands/command_table.h"

using namespace platform;
using namespace platform::shell;
using lumovane::bench::median;

namespace {

// As the page has them.
constexpr int kSets = 10;
constexpr int kRounds = 21;
constexpr int kBlock = 50;
// Gaps dropped at the start of each block, while the other channel's last
// answer is still on its way.
constexpr int kSettle = 5;
constexpr const char* kBareHandler = "benchBare";
constexpr const char* kFloorHandler = "benchFloor";

struct PageFigures {
    double wrong = 0;
};

const json::Record<PageFigures>& page_figures_record() {
    static const auto record = json::Record<PageFigures>("PageFigures").field("wrong", &PageFigures::wrong);
    return record;
}

// Each side's loop is the one its own benchmark page had: the shell's calls
// a command with an object and checks the answer, the bare one posts a
// string and awaits its echo.
const char* kPage = R"(<!doctype html><html><body><script>
(async () => {
  const SETS = 10, ROUNDS = 21, BLOCK = 50;
  const ipc = window.__lumovaneIpc;
  const bare = window.webkit.messageHandlers.benchBare;
  const floor = window.webkit.messageHandlers.benchFloor;
  // A rejected call ends the run as wrong answers, never as a fast one.
  let wrong = 0;
  const shellBlock = async (n) => {
    for (let i = 0; i < n; i++) {
      const answer = await ipc.invoke('desktop_shell_set_zen_mode', { available: true, active: (i & 1) === 0 });
      if (answer !== ((i & 1) === 0)) wrong++;
    }
  };
  const bareBlock = async (n) => {
    for (let i = 0; i < n; i++) await bare.postMessage('{"i":' + i + '}');
  };
  const keep = (answer) => answer;
  const fail = (error) => { throw String(error && error.message); };
  const floorBlock = async (n) => {
    for (let i = 0; i < n; i++) await floor.postMessage('{"i":' + i + '}').then(keep, fail);
  };
  const blocks = [shellBlock, bareBlock, floorBlock];
  try {
    await shellBlock(50);  // warm-up
    await bareBlock(50);
    await floorBlock(50);
    await ipc.invoke('bench_start', {});
    for (let round = 0; round < SETS * ROUNDS; round++)
      for (let k = 0; k < 3; k++) await blocks[(round + k) % 3](BLOCK);
  } catch (error) {
    wrong = 1e9;
  }
  await ipc.invoke('bench_done', { wrong });
})();
</script></body></html>)";

enum class Channel { Shell, Bare, Floor };
constexpr int kChannels = 3;

struct Measure {
    bool started = false;
    std::vector<std::pair<Channel, std::chrono::steady_clock::time_point>> arrivals;
};

double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median round trip of every block, in order, or nothing when the
// arrivals are not blocks of one channel each.
std::vector<std::pair<Channel, double>> block_medians(const Measure& measure) {
    std::vector<std::pair<Channel, double>> blocks;
    if (measure.arrivals.size() != static_cast<std::size_t>(kChannels * kSets * kRounds * kBlock)) return blocks;
    for (std::size_t begin = 0; begin < measure.arrivals.size(); begin += kBlock) {
        const Channel channel = measure.arrivals[begin].first;
        std::vector<double> gaps;
        for (std::size_t i = begin + 1; i < begin + kBlock; ++i) {
            if (measure.arrivals[i].first != channel) return {};
            if (i > begin + kSettle) gaps.push_back(ms(measure.arrivals[i].second - measure.arrivals[i - 1].second));
        }
        blocks.emplace_back(channel, median(std::move(gaps)));
    }
    return blocks;
}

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

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next)
        found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

struct BareChannel {
    Measure* measure;
    Channel channel;
};

// Answered at once with the message itself, made in the message's own
// context, as the engine's bare round trip is.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
    const auto* bare = static_cast<const BareChannel*>(data);
    char* text = jsc_value_to_string(value);
    if (bare->measure->started) bare->measure->arrivals.emplace_back(bare->channel, std::chrono::steady_clock::now());
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(text);
    return TRUE;
}

// The bare handlers on the bench window's own webview, beside the bridge's.
bool add_bare_handlers(Measure& measure) {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* window = windows; window && !view; window = window->next)
        view = find_web_view(GTK_WIDGET(window->data));
    g_list_free(windows);
    if (!view) return false;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    static BareChannel channels[] = {{nullptr, Channel::Bare}, {nullptr, Channel::Floor}};
    const char* names[] = {kBareHandler, kFloorHandler};
    for (int i = 0; i < 2; ++i) {
        channels[i].measure = &measure;
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, names[i], nullptr))
            return false;
        const std::string signal = std::string("script-message-with-reply-received::") + names[i];
        g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bare_message), &channels[i]);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    auto measure = std::make_shared<Measure>();
    auto policy = lumovane::AccessPolicy::create_builtin(lumovane::shell_page_commands());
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
            if (measure->started) measure->arrivals.emplace_back(Channel::Shell, std::chrono::steady_clock::now());
            return lumovane::desktop_invoke_handler(app, request, std::move(responder));
        }
        if (request.command == "bench_start") {
            measure->started = true;
            responder.resolve("null");
        } else if (request.command == "bench_done") {
            responder.resolve("null");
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
            const auto blocks = block_medians(*measure);
            if (blocks.size() != static_cast<std::size_t>(kChannels * kSets * kRounds)) {
                std::fprintf(stderr, "%zu calls are not %d blocks of %d\n", measure->arrivals.size(),
                             kChannels * kSets * kRounds, kBlock);
                app.exit(1);
                return true;
            }
            for (int set = 0; set < kSets; ++set) {
                std::vector<double> figures[kChannels];
                for (int b = kChannels * kRounds * set; b < kChannels * kRounds * (set + 1); ++b)
                    figures[static_cast<int>(blocks[b].first)].push_back(blocks[b].second);
                std::printf("set %d: shell %.4f ms bare %.4f ms floor %.4f ms\n", set + 1, median(figures[0]),
                            median(figures[1]), median(figures[2]));
            }
            std::fflush(stdout);
            app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    builder.set_setup([measure](const AppHandle& app) -> Status {
        WindowOptions options;
        options.label = "bench";
        options.url = "bench://localhost/";
        options.inner_size = {800, 600};
        auto window = app.create_window(std::move(options));
        if (!window) return std::move(window).take_error();
        if (!add_bare_handlers(*measure)) return platform::make_error("no webview for the bare handler");
        return ok_status();
    });
    return build_and_run(builder, argc, argv);
}
