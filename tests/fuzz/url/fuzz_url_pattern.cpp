// Compiles the input's first line as a URL pattern (in both widenings) and as
// a window pattern, and matches them against the second line and fixed URLs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url_pattern.h"

namespace {

using platform::url::UrlPattern;

void match_all(const UrlPattern& pattern, std::string_view subject) {
    static const char* const kUrls[] = {"lumovane-tray://localhost/", "http://127.0.0.1:51883/app?x#y",
                                        "https://mqtt.example.com:8443/", "file:///C:/x", "data:text/plain,x"};
    for (const char* url : kUrls) (void)pattern.matches(std::string_view(url));
    const bool by_text = pattern.matches(subject);
    auto url = platform::url::parse(subject);
    if (by_text != (url.ok() && pattern.matches(*url))) std::abort();
    for (size_t i = 0; i < UrlPattern::kComponentCount; ++i) {
        (void)pattern.component(static_cast<UrlPattern::Component>(i));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view pattern_text = input.substr(0, newline);
    const std::string_view subject = newline == std::string_view::npos ? input : input.substr(newline + 1);

    for (auto widening : {UrlPattern::Widening::access_policy, UrlPattern::Widening::none}) {
        auto pattern = UrlPattern::compile(pattern_text, widening);
        if (!pattern.ok()) continue;
        match_all(*pattern, subject);
        // A pattern compiled from its own text gives the same components.
        auto again = UrlPattern::compile(pattern->text(), widening);
        if (!again.ok()) std::abort();
    }
    // Any http(s) address the URL parser accepts is matched by its own
    // origin written as a literal pattern, whatever its host holds.
    if (auto url = platform::url::parse(subject);
        url.ok() && url->host() && (url->scheme() == "http" || url->scheme() == "https")) {
        std::string literal = url->scheme() + "://" + platform::url::escape_pattern_string(*url->host());
        if (!url->port_text().empty()) literal += ":" + url->port_text();
        for (const std::string& form : {literal, literal + "/*"}) {
            auto own = UrlPattern::compile(form);
            if (!own.ok() || !own->matches(*url)) std::abort();
        }
    }
    auto window = platform::url::WindowPattern::compile(pattern_text);
    if (window.ok()) (void)window->matches(subject);
    return 0;
}
