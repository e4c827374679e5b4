#pragma once
// Which page is the shell's recovery page: a pure rule, tested without a
// display.

#include "platform/url/url.h"

namespace lumovane {

// The recovery page exactly: path "/remote-runtime" on lumovane-recovery://localhost
// or http://lumovane-recovery.localhost (any port), without credentials and
// without a query or fragment (an empty one counts as present).
bool is_recovery_page_url(const platform::url::Url& url);

}  // namespace lumovane
