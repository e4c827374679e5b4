#pragma once
// The demo's pages, in the language the request asks for: the home page,
// whose controls call the shell's page commands, and a short page for each
// address the tray panel opens. Each says in one line that the demo stands
// in for the server.

#include <string>

#include "demo/runtime/texts.h"

namespace lumovane::demo {

// `extra`: markup added at the end of the body.
std::string home_page(Language language, const std::string& extra);

// A connection ("/?broker=&client="), the proxies ("/proxy"), one proxy
// ("/proxy?proxy=") and the monitor ("/monitor/metrics"); the names in the
// address are shown escaped.
std::string connection_page(Language language, const std::string& broker, const std::string& client);
std::string proxies_page(Language language);
std::string proxy_page(Language language, const std::string& proxy);
std::string monitor_page(Language language);

}  // namespace lumovane::demo
