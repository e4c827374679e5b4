#pragma once
// What the demo runtime answers at each address: the start-up exchange with
// the shell at /__desktop/ready, the tray status document with a demo broker
// and proxy at /__desktop/tray-status, its pages (pages.h), a file to download
// at /download/demo-connections.csv, and the sign-in pages /auth/start and
// /auth/callback; in test builds first the tests' own answers
// (fixture_routes.h).

#include <string>

#ifdef LUMOVANE_TEST_HOOKS
#include "demo/runtime/fixture_modes.h"
#endif

namespace lumovane::demo {

// What a connection is answered with: the start-up token and process id the
// runtime reports, and in test builds its modes.
struct Exchange {
    std::string token;
    std::string reported_pid;
#ifdef LUMOVANE_TEST_HOOKS
    Mode mode;
#endif
};

// Reads one request from the connection `fd` and answers it.
void serve(int fd, const Exchange& exchange);

}  // namespace lumovane::demo
