(() => {
  "use strict";
  const REFRESH_MS = 2000;
  const FRESH_MS = 5000;
  const TICK_MS = 1000;

  const main = document.querySelector("main.terminal-tray-menu");
  let statusArea = document.getElementById("tray-status");
  const errorBlock = document.getElementById("tray-refresh-error");
  const dayUnit = main ? main.getAttribute("data-day-unit") || "d" : "d";
  const now = () => performance.now();

  let active = false;
  let generation = 0;
  let refreshTimer = 0;
  let clockTimer = 0;
  let pending = null;
  let pressed = false;
  let timers = [];
  let snapshotTime = 0;
  let fresh = false;

  const bridgeUnavailableText = "Tray bridge unavailable";
  @invoke_desktop@

  function links() {
    if (!main) return [];
    return Array.from(main.querySelectorAll("a[href]")).filter((a) => a.getClientRects().length > 0);
  }

  function focusInsideStatus() {
    return statusArea.contains(document.activeElement);
  }

  function focusFirstLink() {
    const first = main ? main.querySelector("a[href]") : null;
    if (first) first.focus({ preventScroll: true });
  }

  function captureTimers(at) {
    snapshotTime = at;
    fresh = true;
    timers = Array.from(statusArea.querySelectorAll("[data-online-seconds]")).map((element) => {
      const seconds = parseInt(element.getAttribute("data-online-seconds"), 10);
      return { element, seconds: Number.isNaN(seconds) ? 0 : seconds };
    });
  }

  function showUnavailable() {
    const hadFocus = focusInsideStatus();
    timers = [];
    fresh = false;
    statusArea.hidden = true;
    errorBlock.hidden = false;
    if (hadFocus) focusFirstLink();
  }

  function keyOf(node) {
    if (node.nodeType !== Node.ELEMENT_NODE) return null;
    return node.getAttribute("id") || node.getAttribute("href") || null;
  }

  // A keyed update: links and focus survive when only texts, statuses,
  // timers or counts change.
  function patch(current, next) {
    if (current.nodeType === Node.TEXT_NODE) {
      if (current.nodeValue !== next.nodeValue) current.nodeValue = next.nodeValue;
      return;
    }
    if (current.nodeType !== Node.ELEMENT_NODE) return;
    for (const attribute of Array.from(current.attributes)) {
      if (!next.hasAttribute(attribute.name)) current.removeAttribute(attribute.name);
    }
    for (const attribute of Array.from(next.attributes)) {
      if (current.getAttribute(attribute.name) !== attribute.value) current.setAttribute(attribute.name, attribute.value);
    }
    const oldChildren = Array.from(current.childNodes);
    const used = new Set();
    const newChildren = Array.from(next.childNodes);
    newChildren.forEach((child, index) => {
      const key = keyOf(child);
      let candidate = null;
      if (key !== null) {
        candidate = oldChildren.find((old) => !used.has(old) && keyOf(old) === key) || null;
      } else {
        candidate = oldChildren[index] || null;
      }
      let chosen;
      if (candidate && !used.has(candidate) && keyOf(candidate) === key &&
          candidate.nodeType === child.nodeType && candidate.nodeName === child.nodeName) {
        used.add(candidate);
        patch(candidate, child);
        chosen = candidate;
      } else {
        chosen = child.cloneNode(true);
      }
      if (current.childNodes[index] !== chosen) current.insertBefore(chosen, current.childNodes[index] || null);
    });
    for (const old of oldChildren) {
      if (!used.has(old) && old.parentNode === current) current.removeChild(old);
    }
  }

  function apply(answer, received) {
    if (now() - received > FRESH_MS) {
      showUnavailable();
      return;
    }
    if (pressed) {
      pending = { answer, received };
      return;
    }
    const next = document.createElement("div");
    next.id = "tray-status";
    next.innerHTML = String(answer && answer.html !== undefined ? answer.html : "");
    const focused = document.activeElement;
    const hadFocus = focusInsideStatus();
    patch(statusArea, next);
    statusArea.hidden = false;
    errorBlock.hidden = true;
    if (hadFocus) {
      const target = focused && document.contains(focused) ? focused : main.querySelector("a[href]");
      if (target && document.activeElement !== target) target.focus({ preventScroll: true });
    }
    if (answer && answer.available === true) {
      captureTimers(received);
    } else {
      timers = [];
      fresh = false;
    }
  }

  function scheduleRefresh(epoch) {
    refreshTimer = window.setTimeout(() => refresh(epoch), REFRESH_MS);
  }

  // An answer's age counts from the moment it was asked for, so that one
  // that took longer than the freshness limit to arrive is never shown.
  function refresh(epoch) {
    const asked = now();
    invokeDesktop("desktop_tray_refresh").then(
      (answer) => {
        if (!active || epoch !== generation) return;
        apply(answer, asked);
        scheduleRefresh(epoch);
      },
      () => {
        if (!active || epoch !== generation) return;
        showUnavailable();
        scheduleRefresh(epoch);
      });
  }

  function pad(value) {
    return String(value).padStart(2, "0");
  }

  function duration(seconds) {
    const total = Math.max(0, Math.floor(seconds));
    const clock = [Math.floor(total / 3600) % 24, Math.floor(total / 60) % 60, total % 60].map(pad).join(":");
    if (total >= 86400) return Math.floor(total / 86400) + dayUnit + " " + clock;
    return clock;
  }

  function tick() {
    const elapsed = now() - snapshotTime;
    if (fresh && elapsed > FRESH_MS) {
      showUnavailable();
      return;
    }
    const elapsedSeconds = Math.floor(elapsed / 1000);
    for (const timer of timers) {
      const text = duration(timer.seconds + elapsedSeconds);
      if (timer.element.textContent !== text) timer.element.textContent = text;
    }
  }

  function start() {
    if (active || document.hidden || !document.hasFocus()) return;
    active = true;
    generation += 1;
    const epoch = generation;
    refresh(epoch);
    clockTimer = window.setInterval(tick, TICK_MS);
  }

  function stop() {
    active = false;
    generation += 1;
    window.clearTimeout(refreshTimer);
    window.clearInterval(clockTimer);
    refreshTimer = 0;
    clockTimer = 0;
    pending = null;
    pressed = false;
    timers = [];
  }

  function releasePress() {
    pressed = false;
    const waiting = pending;
    pending = null;
    if (waiting && active) apply(waiting.answer, waiting.received);
  }

  if (main) {
    main.addEventListener("pointerdown", () => {
      pressed = true;
    });
  }
  window.addEventListener("pointerup", () => {
    window.setTimeout(releasePress, 0);
  });
  window.addEventListener("pointercancel", releasePress);

  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") {
      event.preventDefault();
      stop();
      invokeDesktop("plugin:window|hide").catch(showUnavailable);
      return;
    }
    const candidates = links();
    const index = candidates.indexOf(document.activeElement);
    let target = null;
    if (event.key === "ArrowDown") {
      target = index < 0 ? candidates[0] : candidates[Math.min(index + 1, candidates.length - 1)];
    } else if (event.key === "ArrowUp") {
      target = index < 0 ? candidates[candidates.length - 1] : candidates[Math.max(index - 1, 0)];
    } else if (event.key === "Home") {
      target = candidates[0];
    } else if (event.key === "End") {
      target = candidates[candidates.length - 1];
    }
    const moveKey = ["ArrowDown", "ArrowUp", "Home", "End"].includes(event.key);
    if (moveKey && !event.metaKey && !event.ctrlKey && !event.altKey) {
      event.preventDefault();
      if (target) target.focus({ preventScroll: true });
      return;
    }
    if (!moveKey && event.key === " " && index >= 0) {
      event.preventDefault();
      candidates[index].click();
    }
  });

  document.addEventListener("visibilitychange", () => {
    if (document.hidden) stop();
    else start();
  });
  window.addEventListener("blur", stop);
  window.addEventListener("focus", start);
  window.addEventListener("pagehide", stop);
  window.addEventListener("unload", stop);

  captureTimers(now());
  invokeDesktop("desktop_tray_fit", { height: main ? main.scrollHeight : 0 }).catch(() => {});
  start();
})();
