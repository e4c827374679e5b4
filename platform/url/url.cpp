#include "platform/url/url.h"

namespace platform::url {

// Skeleton: the parser arrives in a later commit.
Result<Url> parse(std::string_view, const Url*) { return make_error("invalid URL: parser not implemented yet"); }
Result<Url> parse(std::string_view input, std::string_view base) {
    auto b = parse(base);
    if (!b) return make_error("invalid base URL");
    return parse(input, &*b);
}
Result<std::string> domain_to_ascii(std::string_view) { return make_error("not implemented yet"); }
FormPairs parse_form_urlencoded(std::string_view) { return {}; }
std::string serialize_form_urlencoded(const FormPairs&) { return {}; }
std::optional<uint16_t> default_port(std::string_view) { return std::nullopt; }
std::optional<uint16_t> Url::port_or_default() const { return port_; }
std::string Url::path() const { return {}; }
bool Url::is_special() const { return false; }
std::string Url::href() const { return {}; }
std::string Url::href_without_fragment() const { return {}; }
std::string Url::host_with_port() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
std::string Url::origin() const { return "null"; }
bool Url::has_opaque_origin() const { return true; }
void Url::set_query(std::optional<std::string_view>) {}
void Url::set_fragment(std::optional<std::string_view>) {}
Status Url::set_pathname(std::string_view) { return make_error("not implemented yet"); }

}  // namespace platform::url
