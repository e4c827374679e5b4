#include "context/shell_page_url.h"

namespace lumovane {

bool is_exact_shell_page(const platform::url::Url& url, std::string_view page_url) {
    if (url.port() || url.includes_credentials() || url.query() || url.fragment()) return false;
    auto page = platform::url::parse(page_url);
    if (!page.ok()) return false;
    return url.scheme() == page->scheme() && url.host() == page->host() && url.path() == page->path();
}

}  // namespace lumovane
