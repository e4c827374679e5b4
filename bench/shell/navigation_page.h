#pragma once
// The page both navigation programs show: a frame sent to 300 addresses one
// after another, each asked of the navigation decision and loaded from the
// custom scheme; at the end the page goes to a result address naming the
// microseconds one navigation took, loaded until its frame's load event.
inline constexpr const char* kNavigationPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bench</title></head><body><script>"
    "const count = 300, frame = document.createElement('iframe'); document.body.append(frame);"
    "let done = -20, start = 0;"
    "frame.onload = () => { if (++done === 0) start = performance.now();"
    "  if (done < count) { frame.src = 'bench://localhost/frame?' + done; return; }"
    "  location.href = 'bench://localhost/result?' + ((performance.now() - start) / count * 1000).toFixed(1); };"
    "frame.src = 'bench://localhost/frame?warm';"
    "</script></body></html>";
inline constexpr const char* kNavigationFrame = "<!doctype html><p>frame</p>";
