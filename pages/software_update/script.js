"use strict";
// The software update page: renders the update status, polls it while an
// operation runs and runs the window's commands. All outside text is set as
// text, never as markup.

const POLL_MS = 250;
const NOTES_LIMIT = 16000;

let lastStatus = null;
let pollTimer = 0;
// Commands still waiting for their answer: an install answers only when it
// ends, and the page follows its progress meanwhile.
let pendingCommands = 0;
let loadGeneration = 0;

const field = (name) => document.querySelector("[" + name + "]");
const heading = field("data-heading");
const versions = field("data-versions");
const restart = field("data-restart");
const statusTitle = field("data-status-title");
const progressWrap = field("data-progress-wrap");
const progress = field("data-progress");
const progressCopy = field("data-progress-copy");
const diagnostic = field("data-diagnostic");
const notesWrap = field("data-notes-wrap");
const notesLabel = field("data-notes-label");
const notes = field("data-notes");
const buttons = {
  cancel: document.querySelector('[data-action="cancel"]'),
  close: document.querySelector('[data-action="close"]'),
  retry: document.querySelector('[data-action="retry"]'),
  install: document.querySelector('[data-action="install"]'),
};

const bridgeUnavailableText = copy.bridgeUnavailable;
@invoke_desktop@

@error_text@

function textOf(value) {
  return typeof value === "string" ? value : "";
}

function show(element, visible) {
  element.hidden = !visible;
}

function appendTextElement(parent, tag, text, className) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  element.textContent = text;
  parent.appendChild(element);
  return element;
}

function bytes(value) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "0 B";
  const units = ["B", "KiB", "MiB", "GiB"];
  let amount = value;
  let unit = 0;
  while (amount >= 1024 && unit < units.length - 1) {
    amount /= 1024;
    unit += 1;
  }
  return (unit === 0 ? amount.toFixed(0) : amount.toFixed(1)) + " " + units[unit];
}

function renderNotes(notesValue, date) {
  notes.replaceChildren();
  const raw = notesValue === null || notesValue === undefined ? "" : String(notesValue);
  const text = raw.slice(0, NOTES_LIMIT).replace(/\r\n?/g, "\n").trim();
  if (date) {
    appendTextElement(notes, "p", copy.releaseDate + ": " + String(date), "release-date");
  }
  if (text === "") {
    appendTextElement(notes, "p", copy.noNotes, "empty");
    return;
  }
  let list = null;
  let paragraph = null;
  for (const line of text.split("\n")) {
    if (line.trim() === "") {
      // A blank line ends a list or a paragraph.
      list = null;
      paragraph = null;
      continue;
    }
    const headingMatch = /^(#{1,3})\s+(.+)$/.exec(line);
    if (headingMatch) {
      list = null;
      paragraph = null;
      appendTextElement(notes, "h" + (headingMatch[1].length + 1), headingMatch[2]);
      continue;
    }
    const itemMatch = /^\s*[-*]\s+(.*)$/.exec(line);
    if (itemMatch) {
      paragraph = null;
      if (!list) list = appendTextElement(notes, "ul", "");
      appendTextElement(list, "li", itemMatch[1]);
      continue;
    }
    list = null;
    if (paragraph) {
      paragraph.textContent += "\n" + line;
    } else {
      paragraph = appendTextElement(notes, "p", line);
    }
  }
}

function errorTextOfState(state) {
  switch (state) {
    case "check_failed": return copy.checkFailed;
    case "download_failed": return copy.downloadFailed;
    case "install_failed": return copy.installFailed;
    default: return "";
  }
}

function schedulePoll(busy) {
  if (pollTimer) {
    clearTimeout(pollTimer);
    pollTimer = 0;
  }
  if (busy || pendingCommands > 0) {
    pollTimer = setTimeout(() => {
      pollTimer = 0;
      loadStatus();
    }, POLL_MS);
  }
}

function render(status) {
  const current = status && typeof status === "object" ? status : {};
  lastStatus = current;
  const state = textOf(current.state) || "never_checked";
  const busy = state === "checking" || state === "downloading" || state === "installing";
  const readyVersion = textOf(current.ready_version);
  const offer = (state === "available" || state === "download_failed" || state === "install_failed") &&
    readyVersion !== "";
  const failure = errorTextOfState(state);
  const updating = offer || state === "downloading" || state === "installing";

  if (updating) heading.textContent = copy.newVersion;
  else if (state === "up_to_date") heading.textContent = copy.upToDate;
  else if (state === "disabled") heading.textContent = copy.disabled;
  else if (state === "checking") heading.textContent = copy.checking;
  else heading.textContent = failure || copy.title;

  const version = textOf(current.download_version) || readyVersion;
  const running = textOf(current.current_version);
  if (version) {
    versions.textContent = copy.currentVersion + ": " + running + "  \u00b7  " + copy.version + ": " + version;
  } else if (running) {
    versions.textContent = copy.currentVersion + ": " + running;
  } else {
    versions.textContent = "";
  }
  restart.textContent = updating ? copy.restartNotice : "";

  if (state === "downloading") statusTitle.textContent = copy.downloading;
  else if (state === "installing") statusTitle.textContent = copy.installing;
  else if (state === "checking") statusTitle.textContent = copy.checking;
  else if (failure) statusTitle.textContent = failure;
  else if (state === "available") statusTitle.textContent = copy.available;
  else statusTitle.textContent = "";

  show(progressWrap, busy);
  const downloaded = typeof current.downloaded_bytes === "number" ? current.downloaded_bytes : 0;
  const total = typeof current.download_total_bytes === "number" ? current.download_total_bytes : 0;
  if (state === "downloading" && total > 0) {
    progress.max = total;
    progress.value = Math.min(downloaded, total);
    progressCopy.textContent = copy.downloaded + " " + bytes(downloaded) + " / " + bytes(total);
  } else {
    progress.removeAttribute("value");
    progressCopy.textContent =
      state === "downloading" && downloaded > 0 ? copy.downloaded + " " + bytes(downloaded) : "";
  }

  const notesShown = offer || state === "up_to_date" || state === "downloading" || state === "installing";
  show(notesWrap, notesShown);
  if (notesShown) renderNotes(current.release_notes, current.release_date);
  else notes.replaceChildren();

  const lastError = textOf(current.last_error);
  diagnostic.textContent = lastError && failure ? lastError : "";
  show(diagnostic, lastError !== "" && failure !== "");

  show(buttons.cancel, current.can_cancel === true);
  show(buttons.retry, failure !== "");
  buttons.retry.dataset.command =
    state === "check_failed" ? "desktop_update_window_check_now" : "desktop_update_window_install_ready";
  show(buttons.install, state === "available");
  show(buttons.close, !busy);
  buttons.close.textContent = state === "up_to_date" ? copy.ok : offer ? copy.later : copy.close;

  const focused = document.activeElement;
  if (!focused || focused === document.body || focused.hidden) {
    const first = [buttons.install, buttons.retry, buttons.close, buttons.cancel].find((b) => !b.hidden);
    if (first) first.focus();
  }
  schedulePoll(busy);
}

// The status, rendered; null when it could not be read. An answer that a
// later load overtook is not rendered.
async function loadStatus() {
  const generation = ++loadGeneration;
  try {
    const status = await invokeDesktop("desktop_update_window_status");
    if (generation === loadGeneration) render(status);
    return status;
  } catch (error) {
    if (generation === loadGeneration) {
      heading.textContent = copy.actionFailed;
      statusTitle.textContent = errorText(error) || copy.actionFailed;
      show(buttons.close, true);
      schedulePoll(false);
    }
    return null;
  }
}

async function run(command, args) {
  pendingCommands += 1;
  // Follow a long command's progress while it runs.
  schedulePoll(false);
  let failure = null;
  try {
    await invokeDesktop(command, args);
  } catch (error) {
    failure = { text: errorText(error) };
  } finally {
    pendingCommands -= 1;
  }
  const status = await loadStatus();
  if (!failure) return;
  if ((status && textOf(status.last_error)) || /cancel/i.test(failure.text)) return;
  diagnostic.textContent = failure.text || copy.actionFailed;
  show(diagnostic, true);
}

buttons.cancel.addEventListener("click", () => run("desktop_update_window_cancel"));
buttons.retry.addEventListener("click", () => run(buttons.retry.dataset.command));
buttons.install.addEventListener("click", () => run("desktop_update_window_install_ready"));
buttons.close.addEventListener("click", () => run("plugin:window|close"));

document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") {
    event.preventDefault();
    if (buttons.cancel.hidden) run("plugin:window|close");
    else buttons.cancel.click();
  } else if (event.key === "Enter") {
    const focused = document.activeElement;
    if (focused && focused !== document.body) return;
    event.preventDefault();
    const primary = [buttons.retry, buttons.install].find((b) => !b.hidden);
    if (primary) primary.click();
  }
});

buttons.cancel.textContent = copy.cancel;
buttons.close.textContent = copy.close;
buttons.retry.textContent = copy.retry;
buttons.install.textContent = copy.installRestart;
notesLabel.textContent = copy.releaseNotes;
loadStatus();
