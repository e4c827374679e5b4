#pragma once
// Internal: what the engine itself decides of a window's navigations
// (navigation_rules.cpp), and what the window keeps of its loads. Not for
// use outside platform/shell.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/glib_ptr.h"
#include "platform/shell/app.h"
#include "platform/url/url.h"

namespace platform::shell {

// A window's navigation state. Main thread only.
struct WindowNavigation {
    // A load the shell started that has not begun yet: it never asks the page
    // whether it may be left.
    bool shell_load_pending = false;
    // The document sources: the rule in force, and whether one is being put
    // in force, with the loads and the navigation decisions that wait for it.
    std::optional<std::vector<std::string>> document_sources;
    std::unique_ptr<WebKitUserContentFilter, GReleaser<webkit_user_content_filter_unref>> document_rule;
    std::uint64_t document_rule_round = 0;
    bool document_rule_pending = false;
    std::vector<std::function<void()>> loads_after_rule;
    // The top document's latest trusted link click, until the next decision.
    std::string top_link_click;
    // The main frame's load from its start until it commits or fails, the
    // address it started at, and where the view's address moved meanwhile:
    // the engine moves it to the target of the main frame's own redirect
    // just before it asks about that redirect, and never for a frame's.
    bool main_load_provisional = false;
    std::string main_load_url;
    std::string main_redirect_target;
    // The document the main frame shows (its last commit), parsed.
    std::optional<url::Url> committed_url;
};

// The content rule list that confines a window's documents to their
// sources (WindowOptions::document_sources), as the engine reads it: every
// document blocked, then each source's address prefix let through.
std::string document_rule_source(const std::vector<std::string>& sources);

// Main thread.
// The top document's link clicks, told to the window before the engine asks
// whether their navigation may go (NavigationRequest::frame).
void install_link_click_watch(AppCore& core, const std::shared_ptr<Window::Record>& record);
// Puts the window's document sources in force (WindowOptions), off the main
// loop's step; the loads after_document_rule() holds wait until then.
void set_document_rule(const std::shared_ptr<Window::Record>& record, std::vector<std::string> sources);
// Runs `load` now, or once the rule being put in force is (then also when
// the window is gone meanwhile: `load` must check).
void after_document_rule(Window::Record& record, std::function<void()> load);
// Whether the engine blocks what the rule does not name (AskIfMain).
bool document_rule_in_force(const Window::Record& record);

}  // namespace platform::shell
