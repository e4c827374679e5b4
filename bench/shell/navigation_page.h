#pragma once
// The page both navigation programs show: a frame sent to 300 addresses one
// after another, each asked of the navigation decision and loaded from the
// custom scheme; at the end the page goes to a result address naming the
// microseconds one navigation took on average and at the longest, loaded
// until its frame's load event ("result?<mean>,<longest>").
inline constexpr const char* kNavigationPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body><script>"
    "const count = 300, frame = document.createElement('iframe'); document.body.append(frame);"
    "let done = -20, start = 0, last = 0, longest = 0;"
    "frame.onload = () => { const now = performance.now(); if (++done === 0) start = now;"
    "  if (done > 0) longest = Math.max(longest, now - last); last = now;"
    "  if (done < count) { frame.src = 'bench://localhost/frame?' + done; return; }"
    "  location.href = 'bench://localhost/result?' + ((now - start) / count * 1000).toFixed(1) + ',' +"
    "    (longest * 1000).toFixed(1); };"
    "frame.src = 'bench://localhost/frame?warm';"
    "</script></body></html>";
inline constexpr const char* kNavigationFrame = "<!doctype html><p>frame</p>";
