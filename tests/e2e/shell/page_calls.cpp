/*
 * Builds a page script that invokes bridge commands stage by stage, and reads the answers back
 * from the fixture's request log. The page and the test share two files under the shell's root:
 * the page's report requests appear in the log, and the number written to the gate file lets the
 * next stage run. Construct PageCalls before starting the shell, then alternate report and
 * open_stage.
 */
#include "tests/e2e/shell/page_calls.h"

#include <thread>

#include "platform/json/json_reader.h"
#include "platform/json/json_writer.h"

namespace lumovane::testing {

// Leaves '+' as it is, since encodeURIComponent writes a space as %20. Two non-hex characters
// after '%' make std::stoi throw.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two characters after it is copied unchanged; "%41" just fits, as 0 + 2 <
        // 3.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Stage 0 runs without a gate; each later stage polls every 100 ms. A failed call is recorded and
// the stage goes on, so results keep the order of the calls.
std::string staged_page_script(const std::vector<std::string>& stages, std::chrono::milliseconds settle) {
    std::string list;
    for (const auto& stage : stages) list += (list.empty() ? "" : ",") + stage;
    return "if (location.pathname === '/') { (async () => {"
           " const stages = [" + list + "]; let events = 0;"
           " window.addEventListener('lumovane:desktop-update-status-changed', () => { events += 1; });"
           " const pause = (ms) => new Promise((done) => setTimeout(done, ms));"
           " for (let i = 0; i < stages.length; i++) {"
           "  if (i > 0) while (!(await fetch('/gate?n=' + i)).ok) await pause(100);"
           "  events = 0; const results = [];"
           "  for (const [name, args] of stages[i]) {"
           "   try { results.push({ok: true, value: await window.__lumovaneIpc.invoke(name, args)}); }"
           "   catch (e) { results.push({ok: false, error: e}); } }"
           "  await pause(" + std::to_string(settle.count()) + ");"
           "  await fetch('/report?stage=' + i + '&r=' + encodeURIComponent(JSON.stringify({results, events}))); }"
           " })(); }";
}

std::string compact(const platform::json::Value& value) {
    platform::json::Writer writer(platform::json::Style::Compact);
    writer.value(value);
    return writer.take();
}

PageCalls::PageCalls(ShellProcess& shell, const std::vector<std::string>& stages, std::chrono::milliseconds settle)
    : requests_(shell.root() / "requests.txt"), gate_(shell.root() / "gate.txt") {
    shell.set_env("LUMOVANE_FIXTURE_REQUEST_LOG", requests_.string());
    shell.set_env("LUMOVANE_FIXTURE_GATE_FILE", gate_.string());
    shell.set_env("LUMOVANE_FIXTURE_PAGE_SCRIPT", staged_page_script(stages, settle));
}

std::optional<platform::json::Value> PageCalls::report(std::size_t index, std::chrono::milliseconds limit) const {
    // The closing "&r=" keeps stage 1 from matching stage 10.
    const std::string marker = "/report?stage=" + std::to_string(index) + "&r=";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        const std::string log = read_file(requests_);
        if (auto at = log.find(marker); at != std::string::npos) {
            // Without its newline the report may be half written, so it is read again on the next
            // round.
            if (auto end = log.find('\n', at); end != std::string::npos) {
                auto value = platform::json::parse(percent_decode(log.substr(at + marker.size(), end - at - marker.size())));
                // An unparsable report gives nullopt at once, just as a timeout does at the end.
                if (!value.ok()) return std::nullopt;
                return std::move(value).value();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

void PageCalls::open_stage(std::size_t index) const { write_file(gate_, std::to_string(index)); }

}  // namespace lumovane::testing
