/*
 * Gives the HTTP client its embedded root certificates as a view.
 */
#include "platform/http/ca_bundle_data.h"
#include "platform/http/http_client.h"

namespace platform::http {

std::string_view builtin_ca_bundle() { return embedded::ca_bundle; }

}  // namespace platform::http
