#pragma once
// The page both start-up programs show.
inline constexpr const char* kBenchPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title>"
    "<style>body{font:13px sans-serif;display:grid;place-items:center;height:100vh;margin:0}</style>"
    "</head><body><main><h1>Starting</h1><p>Preparing the workspace\xE2\x80\xA6</p></main></body></html>";
