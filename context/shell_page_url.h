#pragma once
// The shell's own pages: where each one is, which window shows it, and the
// checks that an address is exactly one of them. Each page that calls
// commands is stated once, in the table of shell_page_url.cpp; the access
// policy's grants and the caller guards' page checks both follow from it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace lumovane {

// Whether `url` is the page `page_url` (one of the page URLs of
// shell_constants.h, or another shell page address) and nothing more: the
// same scheme, host and path, and no port, user name, password, query or
// fragment, not even an empty "?" or "#".
bool is_exact_shell_page(const platform::url::Url& url, std::string_view page_url);

// The shell's pages that call commands.
enum class ShellPage : std::uint8_t { startup_error, recovery, tray_panel, update_window };

// What the access policy grants a page's commands.
enum class PageGrant {
    origin,  // every path of the page's origins; the commands' caller guards check the page
    page,    // the page's path on its origins, with any query or fragment
};

// One page: it is served on its own scheme at host "localhost" (`url`), and
// its network form is http://<scheme>.localhost with the same path.
struct ShellPageAddress {
    ShellPage page;
    std::string_view window;  // the label of the window that shows it
    std::string_view url;
    PageGrant grant;
    // What the page check accepts beyond the exact address on its own
    // scheme; a query or fragment, even an empty one, never passes.
    bool network_form = false;
    bool any_port = false;
    bool credentials = false;
};

const ShellPageAddress& shell_page_address(ShellPage page);

// Whether `url` is the page, as its address states. The second form asks
// for another path on the page's origins with the page's rules (the update
// window's icon).
bool is_shell_page(const platform::url::Url& url, ShellPage page);
bool is_shell_page(const platform::url::Url& url, ShellPage page, std::string_view path);

// The URL patterns of the access policy's grant to the page's commands, on
// its own scheme first, then in its network form.
std::vector<std::string> shell_page_grant_patterns(ShellPage page);

}  // namespace lumovane
