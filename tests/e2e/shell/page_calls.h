#pragma once
// A page script for the fixture runtime's page that calls commands through
// the page bridge in stages and reports each stage's answers to the fixture
// as a query; the test opens the next stage when it has looked at the last,
// so it can check files and change servers between stages.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json_value.h"
#include "tests/e2e/shell/shell_process.h"

namespace lumovane::testing {

// Each stage is a JavaScript array of [name, args] pairs. A stage's report is
// {"results": [{"ok": true, "value": ...} | {"ok": false, "error": ...}],
//  "events": n}, n counting "lumovane:desktop-update-status-changed" events
// from the stage's start until `settle` after its last answer.
std::string staged_page_script(const std::vector<std::string>& stages,
                               std::chrono::milliseconds settle = std::chrono::milliseconds(0));

std::string compact(const platform::json::Value& value);
// A query value as a page's encodeURIComponent wrote it.
std::string percent_decode(const std::string& text);

// Wires a shell to the script and reads what the page reports.
class PageCalls {
public:
    PageCalls(ShellProcess& shell, const std::vector<std::string>& stages,
              std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    // The report of stage `index`, once the page sent it.
    std::optional<platform::json::Value> report(std::size_t index, std::chrono::milliseconds limit) const;
    // Lets the page start stage `index`.
    void open_stage(std::size_t index) const;

private:
    std::filesystem::path requests_;
    std::filesystem::path gate_;
};

}  // namespace lumovane::testing
