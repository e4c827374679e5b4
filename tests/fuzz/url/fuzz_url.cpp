// Parses the input with and without base URLs and checks that what parsed
// serializes to an href that parses back to itself. An input with a newline
// is also read as "base\ninput".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

using platform::url::Url;

void check(const Url& url) {
    const std::string href = url.href();
    auto again = platform::url::parse(href);
    if (!again.ok() || again->href() != href) std::abort();
    // Equal hrefs alone would not show text that moved from one component to another, so the parts
    // are compared too.
    if (again->pathname() != url.pathname() || again->hostname() != url.hostname() ||
        again->search() != url.search() || again->hash() != url.hash() || again->origin() != url.origin()) {
        std::abort();
    }
    // Presence of the fragment decides, not its length: a URL ending in a bare "#" has an empty
    // fragment and still needs the "#" put back.
    if (url.href_without_fragment() + (url.fragment() ? "#" + *url.fragment() : "") != href) std::abort();
    (void)url.host_with_port();
    (void)url.port_or_default();
    // The query itself need not survive the form round trip, only the serializer's own output
    // must: "a" is read as a name with an empty value and written "a=", which then stays "a=".
    const auto pairs = platform::url::parse_form_urlencoded(url.query().value_or(""));
    const std::string form = platform::url::serialize_form_urlencoded(pairs);
    if (platform::url::serialize_form_urlencoded(platform::url::parse_form_urlencoded(form)) != form) std::abort();
}

void parse_and_check(std::string_view input, const Url* base) {
    auto url = platform::url::parse(input, base);
    if (url.ok()) check(*url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    parse_and_check(input, nullptr);

    static const char* const kBases[] = {"http://example.org/foo/bar?q#f", "file:///C:/dir/file",
                                         "sc://host/a/b?c#d", "data:opaque,path", "about:blank"};
    for (const char* base_text : kBases) {
        // These bases are fixed and must parse, so a failure aborts; a base taken from the input
        // below may be refused.
        auto base = platform::url::parse(base_text);
        if (!base.ok()) std::abort();
        parse_and_check(input, &*base);
    }

    const size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        auto base = platform::url::parse(input.substr(0, newline));
        if (base.ok()) parse_and_check(input.substr(newline + 1), &*base);
    }
    (void)platform::url::domain_to_ascii(input);
    return 0;
}
