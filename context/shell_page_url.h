#pragma once
// The check that an address is exactly one of the shell's own pages.

#include <string_view>

#include "platform/url/url.h"

namespace lumovane {

// Whether `url` is the page `page_url` (one of the page URLs of
// shell_constants.h, or another shell page address) and nothing more: the
// same scheme, host and path, and no port, user name, password, query or
// fragment, not even an empty "?" or "#".
bool is_exact_shell_page(const platform::url::Url& url, std::string_view page_url);

}  // namespace lumovane
