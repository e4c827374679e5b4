#include "platform/http/http_client.h"

#ifndef LUMOVANE_CA_BUNDLE_PATH
#error "LUMOVANE_CA_BUNDLE_PATH must name the PEM file of public root certificates to build in"
#endif

// The root certificates are assembled into read-only data at build time.
asm(".pushsection .rodata.lumovane_ca_bundle,\"a\",@progbits\n"
    ".hidden lumovane_ca_bundle_begin\n"
    ".hidden lumovane_ca_bundle_end\n"
    ".globl lumovane_ca_bundle_begin\n"
    ".globl lumovane_ca_bundle_end\n"
    "lumovane_ca_bundle_begin:\n"
    ".incbin \"" LUMOVANE_CA_BUNDLE_PATH "\"\n"
    "lumovane_ca_bundle_end:\n"
    ".byte 0\n"
    ".popsection\n");
extern "C" const char lumovane_ca_bundle_begin[];
extern "C" const char lumovane_ca_bundle_end[];

namespace platform::http {

std::string_view builtin_ca_bundle() {
    return std::string_view(lumovane_ca_bundle_begin,
                            static_cast<std::size_t>(lumovane_ca_bundle_end - lumovane_ca_bundle_begin));
}

}  // namespace platform::http
