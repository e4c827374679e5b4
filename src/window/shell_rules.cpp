#include "src/window/shell_rules.h"

#include <string>

#include "platform/url/url.h"

namespace lumovane {

bool is_recovery_page_url(const platform::url::Url& url) {
    if (url.path() != "/remote-runtime" || url.query() || url.fragment() || url.includes_credentials()) return false;
    const std::string host = url.hostname();
    return (url.scheme() == "lumovane-recovery" && host == "localhost") ||
           (url.scheme() == "http" && host == "lumovane-recovery.localhost");
}

}  // namespace lumovane
