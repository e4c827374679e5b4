#pragma once
// Test builds only (LUMOVANE_TEST_HOOKS): the answers the shell's tests ask
// of their runtime beside the demo's own, and the files through which they
// watch and steer those:
//   /accept-language       the request's Accept-Language header as its text
//   /download/report.csv   a CSV attachment named report.csv; /download/cut.csv
//                          the same, its connection reset after the first line;
//                          /download/held.csv one named held.csv whose
//                          connection, after 64 KiB of it, a process of its own
//                          holds open until the peer closes it, beyond the
//                          runtime's end (reported as holder=PID)
//   /hold?MS               answered after MS ms
//   /redirect?ADDRESS      a redirect to ADDRESS
//   /gate?n=K              200 once LUMOVANE_FIXTURE_GATE_FILE holds a number of
//                          at least K, 404 before: a test lets a page script go on
//   /auth/start?desktop=1  a redirect to LUMOVANE_FIXTURE_AUTH_REDIRECT when set
//   /                      a redirect to LUMOVANE_FIXTURE_ROOT_REDIRECT when set
// LUMOVANE_FIXTURE_REQUEST_LOG receives the target of each page request,
// LUMOVANE_FIXTURE_CALLBACK_FILE each /auth/callback query as a line,
// LUMOVANE_FIXTURE_TRAY_LOG the token header of each tray status request as
// a line; the tray status modes (fixture_modes.h) answer it here. The demo's
// own answers (routes.cpp) take two more: LUMOVANE_FIXTURE_PAGE_SCRIPT, a
// script added to the "/" and /auth/start pages, and
// LUMOVANE_FIXTURE_TRAY_STATUS, a file served as the tray status, read again
// on every request, so a test can change it.

#include "demo/runtime/fixture_modes.h"
#include "demo/runtime/http.h"

namespace lumovane::demo {

// Before the demo's own answer: true when this answered the request.
bool serve_test_request(int fd, const Request& request, const Mode& mode);

}  // namespace lumovane::demo
