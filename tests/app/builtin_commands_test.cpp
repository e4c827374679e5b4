// The window-shell commands the shell registers besides its own: a page on
// a test scheme calls start at login and the clipboard through the bridge,
// and another process reads what they left behind.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"
#include "platform/shell/app.h"
#include "src/app/builtin_commands.h"
#include "src/app/shell_services.h"
#include "tests/support/files.h"
#include "tests/support/main_loop.h"

namespace fs = std::filesystem;
using namespace platform::shell;
namespace json = platform::json;

namespace {

using test_support::read_file;

const char* kPage = R"(<!doctype html><html><body><script>
const ipc = window.__lumovaneIpc;
const attempt = async (cmd, args) => {
  try { return { ok: true, value: await ipc.invoke(cmd, args) }; }
  catch (e) { return { ok: false, error: String(e) }; }
};
(async () => {
  const r = {};
  r.enable = await attempt('plugin:autostart|enable');
  r.enabled_after_enable = await attempt('plugin:autostart|is_enabled');
  await ipc.invoke('report', { name: 'enabled', payload: r });
  r.disable = await attempt('plugin:autostart|disable');
  r.enabled_after_disable = await attempt('plugin:autostart|is_enabled');
  r.disable_again = await attempt('plugin:autostart|disable');
  r.text_missing = await attempt('plugin:clipboard-manager|write_text', {});
  r.text_number = await attempt('plugin:clipboard-manager|write_text', { text: 5 });
  r.write = await attempt('plugin:clipboard-manager|write_text', { text: 'Topic sensors/+ \u00fcber \u2603' });
  r.drag = await attempt('plugin:window|start_dragging');
  await ipc.invoke('report', { name: 'done', payload: r });
})();
</script></body></html>)";

// These globals link the test body with handle, a plain function that cannot capture anything.
fs::path g_home;
// Payloads by report name; the arrival of "done" is what ends the test's wait.
std::map<std::string, json::Value> g_reports;
// Stays empty if no entry was found while start at login was enabled.
std::string g_entry_when_enabled;
// Copied at that moment because disable removes the file before the test can look at it.
std::string g_entry_content;

fs::path autostart_dir() { return g_home / ".config" / "autostart"; }

// Takes the page's report command and returns false for everything else, without touching the
// responder.
bool handle(AppHandle, const CommandRequest& request, Responder responder) {
    if (request.command != "report") return false;
    auto report = json::parse(request.args_json);
    const std::string* name = report.ok() ? report->get("name").as_string() : nullptr;
    // Covers both arguments that fail to parse and a name that is not a string.
    if (name == nullptr) return false;
    g_reports[*name] = report->get("payload");
    // The page is still waiting for this report's answer, so disable has not been called yet. The
    // directory check comes first because iterating a missing directory would throw.
    if (*name == "enabled" && fs::is_directory(autostart_dir()))
        for (const auto& entry : fs::directory_iterator(autostart_dir())) {
            g_entry_when_enabled = entry.path();
            g_entry_content = read_file(entry.path());
        }
    // Must follow the snapshot above: the answer lets the page go on to disable.
    responder.resolve("null");
    return true;
}

// Runs a program without blocking the loop (the shell must keep serving the
// clipboard while another process reads it); its standard output.
std::optional<std::string> run_while_pumping(const std::vector<const char*>& argv) {
    std::vector<const char*> args(argv);
    // GLib reads the argument vector up to a null pointer, which callers need not supply.
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    // Reached when the program cannot be started, for instance because it is not installed; the
    // test then fails with GLib's message.
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return std::nullopt;
    }
    // done is kept apart from out so that a program that fails still ends the wait, leaving no
    // text.
    struct Outcome {
        bool done = false;
        std::optional<std::string> out;
    } outcome;
    g_subprocess_communicate_utf8_async(
        process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            char* out = nullptr;
            // Finishing the communication says nothing about the exit status, so success is
            // checked separately. Without that a rejected desktop file would look valid.
            if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) &&
                g_subprocess_get_successful(G_SUBPROCESS(source)))
                o->out = out ? out : "";
            g_free(out);
            o->done = true;
        },
        &outcome);
    // Running the loop here delivers the callback and lets the shell answer clipboard requests
    // meanwhile.
    EXPECT_TRUE(test_support::pump_until([&] { return outcome.done; }, std::chrono::seconds(20)));
    g_object_unref(process);
    return outcome.out;
}

json::Value answer(const json::Value& report, const char* key) { return report.get(key); }

TEST(BuiltinCommands, StartAtLoginAndClipboardThroughTheBridge) {
    const test_support::TempDir home;
    g_home = home.path();
    // Set before the application is built so that the login entry lands in the temporary
    // directory, not in the user's own.
    setenv("HOME", g_home.c_str(), 1);
    // If set, this variable would take precedence over ~/.config, where autostart_dir looks.
    unsetenv("XDG_CONFIG_HOME");

    // Must match the window property that the script in kPage reads.
    AppBuilder builder(AppConfig{.ipc_object_name = "__lumovaneIpc"});
    builder.add_service(std::make_unique<lumovane::AutostartService>());
    lumovane::add_builtin_commands(builder);
    builder.set_command_handler(handle);
    // Returns no objection to any call, so the answers show how the commands behave and not what a
    // page is permitted to do.
    builder.set_access_policy([](std::string_view, std::string_view, std::string_view) { return std::nullopt; });
    // Every address on the scheme gets the same page.
    builder.register_scheme("test", [](const AppHandle&, const SchemeRequest&) {
        return platform::HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, kPage};
    });
    // Writable and static, like the arguments of main, so the pointers stay valid after build
    // returns.
    static char arg0[] = "builtin_commands_test";
    static char* argv[] = {arg0, nullptr};
    auto app = builder.build(1, argv);
    ASSERT_TRUE(app.ok()) << app.error();
    auto window = app.value()->handle().create_window(WindowOptions{.label = "main", .url = "test://localhost/"});
    ASSERT_TRUE(window.ok()) << window.error();
    // Asserted so that a script that never finishes fails here, before its missing report is read.
    ASSERT_TRUE(test_support::pump_until([] { return g_reports.count("done") == 1; }));

    const json::Value& r = g_reports["done"];
    // Keys are written in sorted order, which is why error comes before ok in the expected texts
    // below.
    EXPECT_EQ(json::write_compact_sorted(answer(r, "enable")), R"({"ok":true,"value":null})");
    EXPECT_EQ(json::write_compact_sorted(answer(r, "enabled_after_enable")), R"({"ok":true,"value":true})");
    EXPECT_EQ(json::write_compact_sorted(answer(r, "disable")), R"({"ok":true,"value":null})");
    EXPECT_EQ(json::write_compact_sorted(answer(r, "enabled_after_disable")), R"({"ok":true,"value":false})");
    // Disabling with no entry left is a success, not an error.
    EXPECT_EQ(json::write_compact_sorted(answer(r, "disable_again")), R"({"ok":true,"value":null})");
    // A missing key and a value of the wrong type give different messages, and both name the
    // command without its plugin prefix.
    EXPECT_EQ(json::write_compact_sorted(answer(r, "text_missing")),
              R"({"error":"invalid args `text` for command `write_text`: command write_text missing required key text","ok":false})");
    EXPECT_EQ(json::write_compact_sorted(answer(r, "text_number")),
              R"({"error":"invalid args `text` for command `write_text`: expected a string","ok":false})");
    EXPECT_EQ(json::write_compact_sorted(answer(r, "write")), R"({"ok":true,"value":null})");
    // Just the success flag is compared; the value returned by a drag is left open.
    EXPECT_EQ(answer(r, "drag").get("ok"), json::Value(true));

    // The entry existed while enabled, passes the validator and is gone after disable.
    ASSERT_FALSE(g_entry_when_enabled.empty());
    EXPECT_EQ(fs::path(g_entry_when_enabled).parent_path(), autostart_dir());
    EXPECT_FALSE(fs::exists(g_entry_when_enabled));
    EXPECT_TRUE(fs::is_empty(autostart_dir()));
    EXPECT_NE(g_entry_content.find("--lumovane-autostart"), std::string::npos) << g_entry_content;
    const fs::path copy = g_home / "entry.desktop";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the validator starts. The .desktop suffix matters because the validator checks the file name
    // too.
    std::ofstream(copy, std::ios::binary) << g_entry_content;
    EXPECT_TRUE(run_while_pumping({"desktop-file-validate", copy.c_str()}).has_value());

    // Another process reads the clipboard while the shell serves it.
    auto pasted = run_while_pumping({"xclip", "-o", "-selection", "clipboard"});
    ASSERT_TRUE(pasted.has_value());
    // Here the compiler decodes the escapes, so this compares the UTF-8 bytes with what JavaScript
    // wrote, and shows that non-ASCII text survives the whole way.
    EXPECT_EQ(*pasted, "Topic sensors/+ \u00fcber \u2603");
}

}  // namespace
