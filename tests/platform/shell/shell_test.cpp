// The window shell against a real GTK + WebKitGTK stack under Xvfb: pages on
// a custom scheme call commands through the bridge, the scheme handler and
// window operations are driven from the main thread and from other threads.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/async/main_thread.h"
#include "platform/async/runtime.h"
#include "platform/core/glib_ptr.h"
#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app.h"
#include "platform/shell/app_core.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"
#include "tests/support/toplevels.h"

using namespace platform;
using namespace platform::shell;
namespace json = platform::json;

namespace {

constexpr const char* kBridge = "__lumovaneIpc";

struct Observed {
    std::mutex mutex;
    std::map<std::string, json::Value> reports;     // report name → payload
    std::vector<std::string> commands;              // every command the handler saw
    std::vector<std::pair<std::string, std::string>> scheme_requests;  // label, uri
    std::vector<std::pair<std::string, WindowEventKind>> window_events;
    std::vector<std::pair<std::string, bool>> shown_events;  // label, shown
    std::vector<std::pair<RunEventKind, std::optional<int>>> run_events;
};

Observed& observed() {
    static Observed o;
    return o;
}

std::function<Status(const AppHandle&)>& setup_hook() {
    static std::function<Status(const AppHandle&)> hook;
    return hook;
}

// The page that runs each case of the command channel and reports back.
const char* kChannelPage = R"(<!doctype html><html><body><script>
const ipc = window.__lumovaneIpc;
(async () => {
  const results = {};
  const attempt = async (name, cmd, args) => {
    try { results[name] = { ok: true, value: await ipc.invoke(cmd, args) }; }
    catch (e) { results[name] = { ok: false, type: typeof e, error: e }; }
  };
  await attempt('echo', 'echo', { a: 1, s: 'x' });
  await attempt('no_args', 'echo');
  await attempt('refused', 'refused', {});
  await attempt('rejects', 'rejects', {});
  await attempt('unknown', 'no_such_command', {});
  await attempt('threaded', 'threaded', { n: 2 });
  await attempt('dropped', 'dropped', {});
  await attempt('hide_builtin', 'plugin:window|hide', {});
  await attempt('args_text', 'args_text', { s: 'x', b: { d: [1, 2], c: null }, a: 1.5 });
  await attempt('args_text_none', 'args_text');
  await attempt('args_text_function', 'args_text', () => 1);
  await attempt('name_not_string', 5, {});
  await attempt('args_not_json', 'echo', { n: 1n });
  try { JSON.stringify({ n: 1n }); } catch (e) { results.args_not_json_text = 'command arguments are not JSON: ' + e; }
  await attempt('invalid_answer', 'invalid_answer', {});
  // Each answer as the page holds it: its type, its JSON and its keys in order.
  results.answers = [];
  for (const text of ['null', 'true', 'false', '"true"', '"null"', '0', '[false]', '{"b":1,"a":{"z":true,"y":null}}']) {
    const v = await ipc.invoke('answer', { text });
    results.answers.push([typeof v, JSON.stringify(v), v && typeof v === 'object' ? Object.keys(v).join() + ';' + Object.keys(v.a || {}).join() : '']);
  }
  results.public_api = typeof window.lumovaneDesktop;
  results.platform = window.__testPlatform;
  await ipc.invoke('report', { name: 'channel', payload: results });
})();
</script></body></html>)";

// The window queries the default window permissions grant, about the
// calling window and about windows named by label.
const char* kQueriesPage = R"(<!doctype html><html><body><script>
const ipc = window.__lumovaneIpc;
(async () => {
  const results = {};
  const attempt = async (name, args) => {
    try { results[name + (args ? ' ' + args.label : '')] = { ok: true, value: await ipc.invoke('plugin:window|' + name, args) }; }
    catch (e) { results[name + (args ? ' ' + args.label : '')] = { ok: false, error: String(e) }; }
  };
  for (const name of ['is_visible', 'is_focused', 'is_fullscreen', 'is_minimized', 'is_maximized', 'scale_factor',
                      'inner_size', 'outer_size', 'inner_position', 'outer_position', 'title', 'theme', 'get_all_windows'])
    await attempt(name);
  await attempt('is_visible', { label: 'hidden-neighbour' });
  await attempt('title', { label: 'queries' });
  await attempt('inner_size', { label: 'no-such-window' });
  await ipc.invoke('report', { name: 'queries', payload: results });
})();
</script></body></html>)";

// A top page with two subframes: one on the same origin, one on another
// scheme. Each tries to reach the message handler without the bridge: with
// no key, and with a made-up one.
const char* kFramesPage = R"(<!doctype html><html><body>
<iframe src="test://localhost/frame"></iframe>
<iframe src="other://localhost/frame"></iframe>
<script>
const reports = [];
window.addEventListener('message', (e) => {
  reports.push(e.data);
  if (reports.length === 2)
    window.__lumovaneIpc.invoke('report', { name: 'frames', payload: reports });
});
</script></body></html>)";

const char* kFramePage = R"(<!doctype html><html><body><script>
(async () => {
  const out = { origin: location.protocol };
  out.bridge = typeof window.__lumovaneIpc;
  const handlers = window.webkit && window.webkit.messageHandlers;
  out.handler = typeof (handlers && handlers.__lumovaneIpc);
  const attempt = async (text) => {
    try {
      const reply = await handlers.__lumovaneIpc.postMessage(text);
      return String(reply).charAt(0) === 'o' ? 'answered' : 'refused';
    } catch (e) { return 'failed'; }
  };
  const request = JSON.stringify({ cmd: 'secret', args: {} });
  out.post = await attempt(request);
  out.post_with_key = await attempt('0123456789abcdef01234567:' + request);
  try {
    parent.dispatchEvent(new CustomEvent('probe'));
    out.parent_events = 'reachable';
  } catch (e) { out.parent_events = 'blocked'; }
  parent.postMessage(out, '*');
})();
</script></body></html>)";

HttpResponse html(const std::string& body) { return HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, body}; }

HttpResponse serve(const AppHandle&, const SchemeRequest& request) {
    {
        std::lock_guard lock(observed().mutex);
        observed().scheme_requests.emplace_back(request.webview_label, request.uri);
    }
    const std::string& uri = request.uri;
    if (uri.ends_with("/channel")) return html(kChannelPage);
    if (uri.ends_with("/frames")) return html(kFramesPage);
    if (uri.ends_with("/queries")) return html(kQueriesPage);
    if (uri.ends_with("/frame")) return html(kFramePage);
    if (uri.ends_with("/blank")) return html("<!doctype html><title>blank</title><p>blank</p>");
    if (uri.ends_with("/opener"))
        return html("<!doctype html><title>opener</title><a id=l target=_blank href='test://localhost/linked'>x</a>");
    return HttpResponse{404, {{"Content-Type", "text/plain; charset=utf-8"}}, "Not found"};
}

// The asynchronous form: the page itself comes from a worker after the
// handler has returned; its fetches get the answers of a reply that was
// dropped unanswered and of a handler that threw.
const char* kLaterPage = R"(<!doctype html><html><body><script>
(async () => {
  const out = {};
  for (const name of ['dropped', 'throws']) {
    const answer = await fetch('later://localhost/' + name);
    out[name] = answer.status + ' ' + await answer.text();
  }
  await window.__lumovaneIpc.invoke('report', { name: 'later', payload: out });
})();
</script></body></html>)";

std::atomic<int> later_handler_returns{0};

void serve_later(const AppHandle&, const SchemeRequest& request, SchemeReply reply) {
    const std::string& uri = request.uri;
    if (uri.ends_with("/page")) {
        async::spawn_blocking([reply] {
            // Only answered once the handler has returned.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (later_handler_returns.load() < 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(later_handler_returns.load(), 1);
            reply.send(html(kLaterPage));
            reply.send(html("a second answer is ignored"));
        });
    } else if (uri.ends_with("/throws")) {
        throw std::runtime_error("boom");
    }
    ++later_handler_returns;
}

bool handle_command(const AppHandle&, const CommandRequest& request, Responder responder) {
    {
        std::lock_guard lock(observed().mutex);
        observed().commands.push_back(request.command);
    }
    if (request.command == "echo") {
        auto args = json::parse(request.args_json);
        EXPECT_TRUE(args.ok()) << request.args_json;
        json::Value answer = json::Value::object(
            {{"args", args.ok() ? *args : json::Value()}, {"label", request.window_label}, {"url", request.page_url}});
        responder.resolve(json::write_compact_sorted(answer));
    } else if (request.command == "args_text") {
        // The text as handlers read it, back as a JSON string.
        responder.resolve(json::quoted(request.args_json));
    } else if (request.command == "answer") {
        auto args = json::parse(request.args_json);
        const std::string* text = args.ok() ? args->get("text").as_string() : nullptr;
        EXPECT_NE(text, nullptr) << request.args_json;
        responder.resolve(text ? *text : "");
    } else if (request.command == "invalid_answer") {
        responder.resolve("not JSON");
    } else if (request.command == "rejects") {
        responder.reject("this command always fails");
    } else if (request.command == "threaded") {
        async::spawn([responder, args = request.args_json] {
            int64_t n = 0;
            auto parsed = json::parse(args);
            EXPECT_TRUE(parsed.ok() && parsed->get("n").get_int64(n)) << args;
            responder.resolve(std::to_string(n * 21));
        });
    } else if (request.command == "dropped") {
        // The responder goes away unanswered.
    } else if (request.command == "report") {
        auto report = json::parse(request.args_json);
        const std::string* name = report.ok() ? report->get("name").as_string() : nullptr;
        EXPECT_NE(name, nullptr) << request.args_json;
        if (name == nullptr) return false;
        std::lock_guard lock(observed().mutex);
        observed().reports[*name] = report->get("payload");
        responder.resolve("null");
    } else {
        return false;
    }
    return true;
}

struct TestApp {
    std::unique_ptr<App> app;
    std::optional<AppHandle> handle;
};

TestApp& built_app() {
    static TestApp test;
    if (!test.app) {
        AppBuilder builder(AppConfig{.ipc_object_name = kBridge});
        builder.set_command_handler(handle_command);
        builder.set_access_policy([](std::string_view command, std::string_view, std::string_view) -> std::optional<std::string> {
            if (command == "refused") return std::string("refused by policy");
            return std::nullopt;
        });
        builder.register_scheme("test", serve);
        builder.register_scheme("other", serve);
        builder.register_async_scheme("later", serve_later);
        builder.set_setup([](const AppHandle& a) -> Status { return setup_hook() ? setup_hook()(a) : ok_status(); });
        builder.add_window_event_listener([](const Window& window, WindowEvent& event) {
            if (event.kind == WindowEventKind::CloseRequested && window.label().starts_with("keep")) event.prevent_close();
            std::lock_guard lock(observed().mutex);
            observed().window_events.emplace_back(window.label(), event.kind);
            if (event.kind == WindowEventKind::Shown) observed().shown_events.emplace_back(window.label(), event.shown);
        });
        static char arg0[] = "shell_test";
        static char* argv[] = {arg0, nullptr};
        auto built = builder.build(1, argv);
        if (!built) {
            ADD_FAILURE() << built.error();
            std::abort();
        }
        test.app = std::move(built).value();
        test.handle.emplace(test.app->handle());
    }
    return test;
}

const AppHandle& test_app() { return *built_app().handle; }

using test_support::pump_until;

std::optional<json::Value> report(const std::string& name) {
    std::lock_guard lock(observed().mutex);
    auto it = observed().reports.find(name);
    if (it == observed().reports.end()) return std::nullopt;
    return it->second;
}

Window open_window(const std::string& label, const std::string& url, bool visible = true) {
    WindowOptions options;
    options.label = label;
    options.url = url;
    options.title = label;
    options.inner_size = {640, 480};
    options.visible = visible;
    options.initialization_script = "window.__testPlatform = 'linux';";
    auto window = test_app().create_window(std::move(options));
    EXPECT_TRUE(window.ok()) << (window.ok() ? "" : window.error());
    return *window;
}

TEST(Shell, CommandChannelAnswersEveryCase) {
    Window window = open_window("channel", "test://localhost/channel");
    ASSERT_TRUE(pump_until([] { return report("channel").has_value(); })) << "the page never reported";
    const json::Value results = *report("channel");

    struct Case {
        const char* name;
        const char* expected;  // compact, keys sorted
    } cases[] = {
        {"echo", R"({"ok":true,"value":{"args":{"a":1,"s":"x"},"label":"channel","url":"test://localhost/channel"}})"},
        {"no_args", R"({"ok":true,"value":{"args":{},"label":"channel","url":"test://localhost/channel"}})"},
        {"refused", R"({"error":"refused by policy","ok":false,"type":"string"})"},
        {"rejects", R"({"error":"this command always fails","ok":false,"type":"string"})"},
        {"unknown", R"({"error":"Command no_such_command not found","ok":false,"type":"string"})"},
        {"threaded", R"({"ok":true,"value":42})"},
        {"dropped", R"({"error":"command dropped was not answered","ok":false,"type":"string"})"},
        {"hide_builtin", R"({"ok":true,"value":null})"},
        // Handlers read the arguments compact, with sorted keys; none or
        // what JSON leaves out is an empty object.
        {"args_text", R"({"ok":true,"value":"{\"a\":1.5,\"b\":{\"c\":null,\"d\":[1,2]},\"s\":\"x\"}"})"},
        {"args_text_none", R"({"ok":true,"value":"{}"})"},
        {"args_text_function", R"({"ok":true,"value":"{}"})"},
        {"name_not_string", R"({"error":"command name must be a string","ok":false,"type":"string"})"},
        {"invalid_answer", R"({"error":"invalid answer from the shell","ok":false,"type":"string"})"},
        {"answers", R"([["object","null",""],["boolean","true",""],["boolean","false",""],["string","\"true\"",""],)"
                    R"(["string","\"null\"",""],["number","0",""],["object","[false]","0;"],)"
                    R"(["object","{\"b\":1,\"a\":{\"z\":true,\"y\":null}}","b,a;z,y"]])"},
        {"public_api", R"("undefined")"},
        {"platform", R"("linux")"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::write_compact_sorted(results.get(c.name)), c.expected) << c.name;
    // Arguments JSON cannot hold are refused with the engine's own reason.
    const json::Value& not_json = results.get("args_not_json");
    EXPECT_EQ(not_json.get("ok"), json::Value(false));
    ASSERT_NE(results.get("args_not_json_text").as_string(), nullptr);
    EXPECT_EQ(not_json.get("error"), results.get("args_not_json_text")) << json::write_compact(not_json);

    // The policy refused before any handler ran; the built-in hid the window.
    std::lock_guard lock(observed().mutex);
    EXPECT_EQ(std::count(observed().commands.begin(), observed().commands.end(), "refused"), 0);
    EXPECT_FALSE(*window.is_visible());
}

TEST(Shell, WindowQueriesAnswerForTheCallerOrTheNamedWindow) {
    Window neighbour = open_window("hidden-neighbour", "test://localhost/blank", false);
    Window window = open_window("queries", "test://localhost/queries");
    ASSERT_TRUE(pump_until([] { return report("queries").has_value(); })) << "the page never reported";
    const json::Value results = *report("queries");
    auto value = [&](const char* name) { return json::write_compact(results.get(name).get("value")); };
    // The report's keys arrive sorted.
    auto size = [](PhysicalSize s) { return "{\"height\":" + std::to_string(s.height) + ",\"width\":" + std::to_string(s.width) + "}"; };
    auto position = [](PhysicalPosition p) { return "{\"x\":" + std::to_string(p.x) + ",\"y\":" + std::to_string(p.y) + "}"; };

    for (const char* name : {"is_visible", "is_focused", "is_fullscreen", "is_minimized", "is_maximized", "scale_factor",
                             "inner_size", "outer_size", "inner_position", "outer_position", "title", "theme",
                             "get_all_windows", "is_visible hidden-neighbour", "title queries"})
        EXPECT_EQ(results.get(name).get("ok"), json::Value(true)) << name << ": " << json::write_compact(results.get(name));
    EXPECT_EQ(value("is_visible"), "true");
    EXPECT_EQ(value("is_focused"), *window.has_focus() ? "true" : "false");
    EXPECT_EQ(value("is_fullscreen"), "false");
    EXPECT_EQ(value("is_minimized"), "false");
    EXPECT_EQ(value("is_maximized"), "false");
    double scale = 0;
    EXPECT_TRUE(results.get("scale_factor").get("value").get_double(scale));
    EXPECT_EQ(scale, *window.scale_factor());
    EXPECT_EQ(value("inner_size"), size(*window.inner_size()));
    EXPECT_EQ(value("outer_size"), size(*window.outer_size()));
    EXPECT_EQ(value("inner_position"), position(*window.inner_position()));
    EXPECT_EQ(value("outer_position"), position(*window.outer_position()));
    EXPECT_EQ(value("title"), R"("queries")");
    EXPECT_EQ(value("title queries"), R"("queries")");
    EXPECT_TRUE(value("theme") == R"("light")" || value("theme") == R"("dark")") << value("theme");
    const json::Value& labels = results.get("get_all_windows").get("value");
    EXPECT_NE(std::find(labels.as_array()->begin(), labels.as_array()->end(), json::Value("queries")),
              labels.as_array()->end()) << json::write_compact(labels);
    EXPECT_NE(std::find(labels.as_array()->begin(), labels.as_array()->end(), json::Value("hidden-neighbour")),
              labels.as_array()->end()) << json::write_compact(labels);
    EXPECT_EQ(value("is_visible hidden-neighbour"), "false");
    EXPECT_EQ(json::write_compact(results.get("inner_size no-such-window")),
              R"({"error":"window no-such-window not found","ok":false})");
    EXPECT_TRUE(window.destroy().ok());
    EXPECT_TRUE(neighbour.destroy().ok());
}

TEST(Shell, SubframesCannotReachTheHandler) {
    Window window = open_window("frames", "test://localhost/frames");
    ASSERT_TRUE(pump_until([] { return report("frames").has_value(); })) << "the page never reported";
    const json::Value frames = *report("frames");
    ASSERT_TRUE(frames.is_array() && frames.size() == 2u) << json::write_compact(frames);
    for (const json::Value& frame : *frames.as_array()) {
        const std::string text = json::write_compact(frame);
        EXPECT_TRUE(frame.get("bridge") == "undefined") << text;
        // The handler may be visible; what a frame posts to it is refused.
        EXPECT_TRUE(frame.get("post") == "refused" || frame.get("post") == "failed") << text;
        EXPECT_TRUE(frame.get("post_with_key") == "refused" || frame.get("post_with_key") == "failed") << text;
        EXPECT_TRUE(frame.get("parent_events") == (frame.get("origin") == "test:" ? "reachable" : "blocked")) << text;
    }
    EXPECT_TRUE(window.destroy().ok());
    std::lock_guard lock(observed().mutex);
    EXPECT_EQ(std::count(observed().commands.begin(), observed().commands.end(), "secret"), 0);
    // Every request of the window, subframes included, carried its label.
    int frame_requests = 0;
    for (auto& [label, uri] : observed().scheme_requests)
        if (uri.ends_with("/frame")) {
            ++frame_requests;
            EXPECT_EQ(label, "frames") << uri;
        }
    EXPECT_EQ(frame_requests, 2);
}

TEST(Shell, SchemeHandlerSeesTheRequestingWebview) {
    std::atomic<int> loads{0};
    for (const char* label : {"first", "second"}) {
        WindowOptions options;
        options.label = label;
        options.url = std::string("test://localhost/blank?from=") + label;
        options.visible = false;
        options.on_page_load = [&loads](const Window&, PageLoadEvent event, const std::string&) {
            if (event == PageLoadEvent::Finished) ++loads;
        };
        ASSERT_TRUE(test_app().create_window(std::move(options)).ok());
    }
    ASSERT_TRUE(pump_until([&] { return loads == 2; }));
    std::lock_guard lock(observed().mutex);
    for (const char* label : {"first", "second"}) {
        std::string uri = std::string("test://localhost/blank?from=") + label;
        auto it = std::find_if(observed().scheme_requests.begin(), observed().scheme_requests.end(),
                               [&](auto& r) { return r.second == uri; });
        ASSERT_NE(it, observed().scheme_requests.end()) << uri;
        EXPECT_EQ(it->first, label);
    }
}

TEST(Shell, AnAsynchronousSchemeAnswersLaterFromAnyThreadAndNeverHangs) {
    Window window = open_window("later", "later://localhost/page");
    ASSERT_TRUE(pump_until([] { return report("later").has_value(); })) << "the page never reported";
    EXPECT_EQ(json::write_compact_sorted(*report("later")),
              R"({"dropped":"500 Internal error","throws":"500 Internal error"})");
    EXPECT_EQ(*window.url(), "later://localhost/page");
    EXPECT_TRUE(window.destroy().ok());
}

TEST(Shell, WindowOperationsFromMainAndOtherThreads) {
    std::atomic<int> finished{0};
    WindowOptions options;
    options.label = "ops";
    options.url = "test://localhost/blank";
    options.visible = false;
    options.inner_size = {500, 400};
    options.on_page_load = [&finished](const Window&, PageLoadEvent event, const std::string&) {
        if (event == PageLoadEvent::Finished) ++finished;
    };
    auto created = test_app().create_window(std::move(options));
    ASSERT_TRUE(created.ok()) << created.error();
    Window window = *created;
    EXPECT_FALSE(test_app().create_window(WindowOptions{.label = "ops"}).ok()) << "labels are unique";
    ASSERT_TRUE(pump_until([&] { return finished == 1; }));
    EXPECT_FALSE(*window.is_visible());

    // From a worker: each call is carried out on the main thread and waited for.
    std::atomic<bool> done{false};
    json::Value seen;
    std::thread worker([&] {
        auto same = test_app().get_window("ops");
        EXPECT_TRUE(same.has_value());
        EXPECT_TRUE(same->show().ok());
        seen["visible"] = *same->is_visible();
        EXPECT_TRUE(same->set_size({700, 520}).ok());
        EXPECT_TRUE(same->set_title("renamed").ok());
        seen["url"] = *same->url();
        done = true;
    });
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(json::write_compact(seen), R"({"visible":true,"url":"test://localhost/blank"})");
    ASSERT_TRUE(pump_until([&] {
        auto size = window.inner_size();
        return size.ok() && size->width == 700 && size->height == 520;
    }));

    std::optional<Result<std::string>> evaluated;
    ASSERT_TRUE(window.evaluate_script("document.title + ':' + (6 * 7)", [&](Result<std::string> r) { evaluated = std::move(r); }).ok());
    ASSERT_TRUE(pump_until([&] { return evaluated.has_value(); }));
    ASSERT_TRUE(evaluated->ok()) << evaluated->error();
    EXPECT_EQ(**evaluated, "\"blank:42\"");

    evaluated.reset();
    ASSERT_TRUE(window.evaluate_script("throw new Error('boom')", [&](Result<std::string> r) { evaluated = std::move(r); }).ok());
    ASSERT_TRUE(pump_until([&] { return evaluated.has_value(); }));
    EXPECT_FALSE(evaluated->ok());

    ASSERT_TRUE(window.navigate("test://localhost/blank?second").ok());
    ASSERT_TRUE(pump_until([&] { return finished == 2; }));
    EXPECT_EQ(*window.url(), "test://localhost/blank?second");

    auto monitor = test_app().primary_monitor();
    ASSERT_TRUE(monitor.ok());
    ASSERT_TRUE(monitor->has_value());
    EXPECT_EQ((*monitor)->size, (PhysicalSize{1920, 1080}));
    auto at = test_app().monitor_from_point({10, 10});
    ASSERT_TRUE(at.ok() && at->has_value());
    EXPECT_FALSE(test_app().monitor_from_point({-5000, -5000})->has_value());

    EXPECT_TRUE(window.hide().ok());
    EXPECT_FALSE(*window.is_visible());
    EXPECT_TRUE(window.destroy().ok());
    pump_until([] { return true; });
    EXPECT_FALSE(test_app().get_window("ops").has_value());
    Status gone = window.show();
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "window ops is not available");
}

bool saw_event(const std::string& label, WindowEventKind kind) {
    std::lock_guard lock(observed().mutex);
    return std::any_of(observed().window_events.begin(), observed().window_events.end(),
                       [&](auto& e) { return e.first == label && e.second == kind; });
}

TEST(Shell, NavigationAndNewWindowHandlersDecide) {
    std::vector<std::string> navigations;
    std::vector<std::string> new_windows;
    WindowOptions options;
    options.label = "opener";
    options.url = "test://localhost/opener";
    options.on_navigation = [&](const Window&, const NavigationRequest& request) {
        navigations.push_back(request.url ? request.url->href() : "");
        return navigations.back().ends_with("/denied") ? NavigationDecision::Deny : NavigationDecision::Allow;
    };
    options.on_new_window = [&](const Window&, const NewWindowRequest& request) {
        new_windows.push_back(request.url ? request.url->href() : "");
    };
    std::size_t windows_before = test_app().windows().size();
    std::atomic<bool> loaded{false};
    options.on_page_load = [&loaded](const Window&, PageLoadEvent event, const std::string&) {
        if (event == PageLoadEvent::Finished) loaded = true;
    };
    auto window = test_app().create_window(std::move(options));
    ASSERT_TRUE(window.ok());
    ASSERT_TRUE(pump_until([&] { return loaded.load(); }));
    // Scripts run by the shell count as a user gesture, so the engine's
    // pop-up blocker lets these requests through to the handler.
    ASSERT_TRUE(window->evaluate_script("window.open('test://localhost/opened'); document.getElementById('l').click();"
                                        "setTimeout(() => { location.href = 'test://localhost/denied'; }, 50); 0").ok());
    ASSERT_TRUE(pump_until([&] { return std::count(navigations.begin(), navigations.end(), "test://localhost/denied") > 0; }));
    pump_until([] { return false; }, std::chrono::seconds(1));  // let a wrongly allowed load show up

    EXPECT_EQ(navigations.front(), "test://localhost/opener");
    std::sort(new_windows.begin(), new_windows.end());
    EXPECT_EQ(new_windows, (std::vector<std::string>{"test://localhost/linked", "test://localhost/opened"}));
    EXPECT_EQ(*window->url(), "test://localhost/opener") << "the denied navigation did not happen";
    EXPECT_EQ(test_app().windows().size(), windows_before + 1) << "no window was opened for the page";
    EXPECT_TRUE(window->destroy().ok());
}

// A link the handler turns into a download is saved in the window's folder
// beside a file of the same name, which stays as it was; a window that saves
// no downloads saves nothing.
TEST(Shell, DownloadsAreSavedWithoutTakingATakenName) {
    const test_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path folder = dir.path() / "saved";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "made.txt") << "kept";
    std::vector<DownloadOutcome> outcomes;
    auto open = [&](const std::string& label, bool saves) {
        WindowOptions options;
        options.label = label;
        options.url = "test://localhost/blank";
        options.on_navigation = [](const Window&, const NavigationRequest& request) {
            return request.url && request.url->scheme() == "data" && request.link_activated ? NavigationDecision::Download
                                                                                            : NavigationDecision::Allow;
        };
        if (saves)
            options.downloads =
                DownloadOptions{folder, "fallback", [&](const DownloadOutcome& o) { outcomes.push_back(o); }};
        std::atomic<bool> loaded{false};
        options.on_page_load = [&loaded](const Window&, PageLoadEvent event, const std::string&) {
            if (event == PageLoadEvent::Finished) loaded = true;
        };
        auto window = test_app().create_window(std::move(options));
        EXPECT_TRUE(window.ok());
        EXPECT_TRUE(pump_until([&] { return loaded.load(); }));
        return *window;
    };
    const std::string link =
        "{ const a = document.createElement('a'); a.href = 'data:text/plain,new';"
        " a.download = 'made.txt'; document.body.append(a); a.click(); } 0";
    Window refusing = open("no-downloads", false);
    ASSERT_TRUE(refusing.evaluate_script(link).ok());
    Window saving = open("downloads", true);
    ASSERT_TRUE(saving.evaluate_script(link).ok());
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 1; }));
    ASSERT_TRUE(saving.evaluate_script(link).ok());
    ASSERT_TRUE(pump_until([&] { return outcomes.size() == 2; }));
    pump_until([] { return false; }, std::chrono::seconds(1));  // a download of the other window would show up

    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].saved, folder / "made (1).txt") << outcomes[0].error;
    EXPECT_EQ(outcomes[1].saved, folder / "made (2).txt") << outcomes[1].error;
    EXPECT_EQ(outcomes[0].url, "data:text/plain,new");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"made.txt", "made (1).txt", "made (2).txt"}));
    EXPECT_EQ(test_support::read_file(folder / "made.txt"), "kept");
    EXPECT_EQ(test_support::read_file(folder / "made (2).txt"), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(refusing.destroy().ok());
    EXPECT_TRUE(saving.destroy().ok());
}

// What the window's Shown events said, in order.
std::vector<bool> shown_events_of(const std::string& label) {
    std::lock_guard lock(observed().mutex);
    std::vector<bool> said;
    for (const auto& [of, shown] : observed().shown_events)
        if (of == label) said.push_back(shown);
    return said;
}

TEST(Shell, ShowingAndHidingAreWindowEvents) {
    Window window = open_window("shown-events", "test://localhost/blank", false);
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(shown_events_of("shown-events"), std::vector<bool>{}) << "a window made hidden is not shown";
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(pump_until([] { return shown_events_of("shown-events").size() == 1; }));
    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(pump_until([] { return shown_events_of("shown-events").size() == 2; }));
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(pump_until([] { return shown_events_of("shown-events").size() == 3; }));
    EXPECT_EQ(shown_events_of("shown-events"), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(window.destroy().ok());
}

TEST(Shell, CloseRequestsAndWindowEvents) {
    Window kept = open_window("keep-open", "test://localhost/blank");
    Window closed = open_window("closable", "test://localhost/blank");
    ASSERT_TRUE(closed.set_size({600, 420}).ok());
    ASSERT_TRUE(closed.set_position({40, 30}).ok());
    ASSERT_TRUE(pump_until([] { return saw_event("closable", WindowEventKind::Resized) && saw_event("closable", WindowEventKind::Moved); }));
    EXPECT_EQ(*closed.outer_position(), (PhysicalPosition{40, 30}));
    ASSERT_TRUE(kept.close().ok());
    ASSERT_TRUE(closed.close().ok());
    ASSERT_TRUE(pump_until([] { return saw_event("closable", WindowEventKind::Destroyed); }));
    EXPECT_TRUE(saw_event("keep-open", WindowEventKind::CloseRequested));
    EXPECT_FALSE(saw_event("keep-open", WindowEventKind::Destroyed)) << "a prevented close keeps the window";
    EXPECT_TRUE(test_app().get_window("keep-open").has_value());
    EXPECT_FALSE(test_app().get_window("closable").has_value());

    struct IconCase {
        Icon icon;
        bool valid;
    } icons[] = {
        {Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)}, true},
        {Icon{2, 2, std::vector<std::uint8_t>(15, 0xff)}, false},
        {Icon{0, 0, {}}, false},
    };
    for (const auto& c : icons) EXPECT_EQ(kept.set_icon(c.icon).ok(), c.valid) << c.icon.rgba.size();

    EXPECT_FALSE(decode_png_icon("not a png", 9).ok());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3, 2);
    gdk_pixbuf_fill(pixbuf, 0x11223344);
    gchar* png = nullptr;
    gsize png_size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr));
    auto decoded = decode_png_icon(png, png_size);
    g_free(png);
    g_object_unref(pixbuf);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    ASSERT_EQ(decoded->rgba.size(), 24u);
    EXPECT_EQ((std::vector<std::uint8_t>(decoded->rgba.begin(), decoded->rgba.begin() + 4)),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

GtkWidget* visible_message_dialog() { return test_support::visible_toplevel(GTK_TYPE_MESSAGE_DIALOG); }

// A page's alert(), confirm() and prompt() are the window's own dialogs:
// titled as the window asks, modal to it, the page's text as plain text;
// Enter gives OK, except on a confirm() the window names as guarding what
// cannot be undone. The page gets the answer.
TEST(Shell, PageDialogsAreTheWindowsOwnWithOkAsTheDefault) {
    WindowOptions options;
    options.label = "dialogs";
    options.url = "test://localhost/blank";
    options.script_dialogs.title = "Product";
    std::atomic<bool> guarded{false};
    std::string asked_for;
    options.script_dialogs.confirm_defaults_to_cancel = [&](const std::string& url) {
        asked_for = url;
        return guarded.load();
    };
    std::atomic<bool> loaded{false};
    options.on_page_load = [&loaded](const Window&, PageLoadEvent event, const std::string&) {
        if (event == PageLoadEvent::Finished) loaded = true;
    };
    auto window = test_app().create_window(std::move(options));
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(pump_until([&] { return loaded.load(); }));

    const auto respond = [](gint response) {
        return [response](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), response); };
    };
    // What Enter does: the focused widget is activated (a button answers, an
    // entry passes it to the default button).
    const auto enter = [](GtkWidget* d) { gtk_widget_activate(gtk_window_get_focus(GTK_WINDOW(d))); };
    const auto type_then_enter = [enter](GtkWidget* d) {
        gtk_entry_set_text(GTK_ENTRY(gtk_window_get_focus(GTK_WINDOW(d))), "typed <b>");
        enter(d);
    };
    const char* const kText = "Archive the old data & reset <b>now</b>?";
    struct Case {
        const char* name;
        const char* script;
        bool guarded;
        std::function<void(GtkWidget*)> answer;
        const char* page_gets;
        bool has_cancel;
        gint default_response;
    } cases[] = {
        {"alert, enter", "alert(TEXT) === undefined", false, enter, "true", false, GTK_RESPONSE_OK},
        {"confirm, enter", "confirm(TEXT)", false, enter, "true", true, GTK_RESPONSE_OK},
        {"confirm, cancel", "confirm(TEXT)", false, respond(GTK_RESPONSE_CANCEL), "false", true, GTK_RESPONSE_OK},
        {"confirm, closed", "confirm(TEXT)", false, [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }, "false",
         true, GTK_RESPONSE_OK},
        {"guarded confirm, enter", "confirm(TEXT)", true, enter, "false", true, GTK_RESPONSE_CANCEL},
        {"guarded confirm, ok", "confirm(TEXT)", true, respond(GTK_RESPONSE_OK), "true", true, GTK_RESPONSE_CANCEL},
        {"prompt, enter", "prompt(TEXT, 'broker-1')", false, enter, "\"broker-1\"", true, GTK_RESPONSE_OK},
        {"prompt, typed", "prompt(TEXT, 'broker-1')", false, type_then_enter, "\"typed <b>\"", true,
         GTK_RESPONSE_OK},
        {"prompt, cancel", "prompt(TEXT, 'broker-1')", false, respond(GTK_RESPONSE_CANCEL), "null", true,
         GTK_RESPONSE_OK},
        // Only a confirm() is ever guarded.
        {"guarded page's prompt, enter", "prompt(TEXT)", true, enter, "\"\"", true, GTK_RESPONSE_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guarded = c.guarded;
        std::string script = c.script;
        script.replace(script.find("TEXT"), 4, "'" + std::string(kText) + "'");
        std::optional<Result<std::string>> answered;
        ASSERT_TRUE(window->evaluate_script(script, [&](Result<std::string> r) { answered = std::move(r); }).ok());
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(pump_until([&] { return (dialog = visible_message_dialog()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Product");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->record()->window);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        gchar* text = nullptr;
        gboolean markup = TRUE;
        g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
        EXPECT_EQ(take_gchar(text), kText);
        EXPECT_FALSE(markup);
        EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL) != nullptr,
                  c.has_cancel);
        GtkWidget* by_default = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), c.default_response);
        ASSERT_NE(by_default, nullptr);
        EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)), by_default);
        if (std::string_view(c.script).starts_with("prompt")) {
            EXPECT_TRUE(GTK_IS_ENTRY(gtk_window_get_focus(GTK_WINDOW(dialog))));
        } else {
            EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), by_default);
        }
        if (std::string_view(c.script).starts_with("confirm")) {
            EXPECT_EQ(asked_for, "test://localhost/blank");
        }
        EXPECT_FALSE(answered.has_value()) << "the page waits for the answer";
        c.answer(dialog);
        ASSERT_TRUE(pump_until([&] { return answered.has_value(); }));
        ASSERT_TRUE(answered->ok()) << answered->error();
        EXPECT_EQ(**answered, c.page_gets);
        EXPECT_TRUE(pump_until([] { return visible_message_dialog() == nullptr; }));
    }
    EXPECT_TRUE(window->destroy().ok());
}

// A window shown again after a hide comes back where the user left it and
// as large; the toolkit alone would centre it anew.
TEST(Shell, ShownAgainAWindowKeepsItsPlaceAndSize) {
    WindowOptions options;
    options.label = "placed";
    options.url = "test://localhost/blank";
    options.inner_size = {640, 480};
    options.centered = true;
    Window window = *test_app().create_window(std::move(options));
    ASSERT_TRUE(pump_until([&] { return window.outer_position().ok() && window.outer_position()->x > 0; }));
    const PhysicalPosition centred = *window.outer_position();
    EXPECT_EQ(centred, (PhysicalPosition{(1920 - 640) / 2, (1080 - 480) / 2}));

    // Moved and resized the way the window manager does it for the user:
    // on the display, not through the toolkit's own placement.
    GtkWindow* gtk = window.record()->window;
    gdk_window_move_resize(gtk_widget_get_window(GTK_WIDGET(gtk)), 100, 90, 720, 500);
    ASSERT_TRUE(pump_until([&] { return *window.outer_position() == PhysicalPosition{100, 90}; }));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(window.hide().ok());
        ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
        ASSERT_TRUE(round == 0 ? window.show().ok() : window.focus().ok());
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
        pump_until([] { return false; }, std::chrono::seconds(1));  // let a re-centring show up
        EXPECT_EQ(*window.outer_position(), (PhysicalPosition{100, 90}));
        EXPECT_EQ(*window.inner_size(), (PhysicalSize{720, 500}));
    }

    // Placed by the program while hidden: that place wins.
    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(window.set_position({300, 200}).ok());
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(pump_until([&] { return *window.outer_position() == PhysicalPosition{300, 200}; }));
    EXPECT_TRUE(window.destroy().ok());
}

// A hidden window's page is laid out at the size set for it, so that what
// the page measures holds when the window is shown; while hidden the window
// reports the place it will be shown at.
TEST(Shell, AHiddenWindowIsLaidOutAndPlacedAsItWillBeShown) {
    WindowOptions options;
    options.label = "hidden-layout";
    options.url = "test://localhost/blank";
    options.inner_size = {300, 200};
    options.resizable = false;
    options.visible = false;
    std::atomic<bool> loaded{false};
    options.on_page_load = [&loaded](const Window&, PageLoadEvent event, const std::string&) {
        if (event == PageLoadEvent::Finished) loaded = true;
    };
    Window window = *test_app().create_window(std::move(options));
    ASSERT_TRUE(pump_until([&] { return loaded.load(); }));
    const auto viewport = [&] {
        std::optional<Result<std::string>> answer;
        (void)window.evaluate_script("innerWidth + 'x' + innerHeight", [&](Result<std::string> r) { answer = std::move(r); });
        pump_until([&] { return answer.has_value(); });
        return answer && answer->ok() ? **answer : std::string("error");
    };
    EXPECT_TRUE(pump_until([&] { return viewport() == "\"300x200\""; })) << viewport();
    ASSERT_TRUE(window.set_size({300, 350}).ok());
    ASSERT_TRUE(window.set_position({400, 300}).ok());
    EXPECT_TRUE(pump_until([&] { return viewport() == "\"300x350\""; })) << viewport();
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{400, 300}));

    GtkWindow* gtk = window.record()->window;
    ASSERT_TRUE(window.show().ok());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_TRUE(pump_until([&] { return *window.inner_size() == PhysicalSize{300, 350}; })) << window.inner_size()->height;
    EXPECT_TRUE(pump_until([&] { return *window.outer_position() == PhysicalPosition{400, 300}; }));

    // Moved on the display, hidden, and shown again without the focus.
    gdk_window_move(gtk_widget_get_window(GTK_WIDGET(gtk)), 100, 90);
    // Until the toolkit has seen the move, the window is still where it was.
    ASSERT_TRUE(pump_until([&] { return window.record()->placement.last_position == PhysicalPosition{100, 90}; }));
    ASSERT_TRUE(window.hide().ok());
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_EQ(*window.outer_position(), (PhysicalPosition{100, 90})) << "while hidden";
    ASSERT_TRUE(window.show_without_focus().ok());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_TRUE(pump_until([&] { return *window.outer_position() == PhysicalPosition{100, 90}; }));
    EXPECT_TRUE(window.destroy().ok());
}

struct ProbeRun {
    int exit_code = -1;
    std::string output;
};

ProbeRun run_probe(const std::string& env) {
    ProbeRun run;
    std::string command = "env " + env + " " SHELL_RESTART_PROBE " alpha 'beta gamma' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The session's display (Xvfb) offers no direct rendering and draws GL in
// software: its GL says so when a context is made, the probe knows it
// without making one, and windows left to the application composite off.
TEST(Shell, GLOnTheSessionsDisplayIsSoftwareAndItsWebViewsDoNotComposite) {
    test_app();
    const Result<std::string> renderer = display_gl_renderer();
    ASSERT_TRUE(renderer.ok()) << renderer.error();
    EXPECT_TRUE(is_software_gl_renderer(*renderer)) << *renderer;
    const Result<std::string> probed = probe_gl_renderer();
    ASSERT_FALSE(probed.ok()) << *probed;
    EXPECT_NE(probed.error().find("no direct rendering"), std::string::npos) << probed.error();
    const Result<CompositingChoice> choice = test_app().webview_compositing();
    ASSERT_TRUE(choice.ok()) << choice.error();
    EXPECT_EQ(choice->compositing, Compositing::Off) << choice->reason;
}

TEST(Shell, ServicesRunInOrderAndRestartExecsAfresh) {
    ProbeRun restarted = run_probe("PROBE_GENERATION=0");
    EXPECT_EQ(restarted.exit_code, 5) << restarted.output;
    EXPECT_EQ(restarted.output,
              "init first 0\ninit handover 0\ninit late 0\n"
              "before_restart first\nbefore_restart handover\nbefore_restart late\n"
              "init first 1\ninit handover 1\ninit late 1\n"
              "fd closed\n"
              "args " SHELL_RESTART_PROBE " alpha beta gamma\n");

    ProbeRun handed_over = run_probe("PROBE_HANDOVER=1");
    EXPECT_EQ(handed_over.exit_code, 4);
    EXPECT_EQ(handed_over.output, "init first 0\ninit handover 0\n") << "later services and setup never ran";
}

// Must stay last: it runs the loop to its end.
TEST(Shell, ExitCodeComesFromExit) {
    setup_hook() = [](const AppHandle& a) -> Status {
        // From another thread, as the shutdown worker does.
        std::thread([a] {
            a.exit(3);
            a.exit(7);
        }).detach();
        return ok_status();
    };
    int prevented = 0;
    int code = built_app().app->run([&prevented](const AppHandle&, RunEvent& event) {
        std::lock_guard lock(observed().mutex);
        observed().run_events.emplace_back(event.kind, event.exit_code);
        if (event.kind == RunEventKind::ExitRequested && event.exit_code == 3) {
            ++prevented;
            event.prevent_exit();
        }
    });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(prevented, 1);
    std::lock_guard lock(observed().mutex);
    std::vector<std::pair<RunEventKind, std::optional<int>>> expected = {
        {RunEventKind::Ready, std::nullopt},
        {RunEventKind::ExitRequested, 3},
        {RunEventKind::ExitRequested, 7},
        {RunEventKind::Exit, 7},
    };
    EXPECT_EQ(observed().run_events, expected);
    // Windows still open at exit were destroyed, with their events.
    EXPECT_TRUE(std::any_of(observed().window_events.begin(), observed().window_events.end(),
                            [](auto& e) { return e.first == "first" && e.second == WindowEventKind::Destroyed; }));
}

}  // namespace
