function invokeDesktop(command) {
  const ipc = window.__lumovaneIpc;
  if (ipc && typeof ipc.invoke === "function") {
    return ipc.invoke(command, {});
  }
  const desktop = window.lumovaneDesktop;
  if (desktop && typeof desktop.invoke === "function") {
    return desktop.invoke(command);
  }
  throw new Error(bridgeUnavailableText);
}

function errorText(error) {
  if (error instanceof Error) {
    return error.message;
  }
  if (typeof error === "string") {
    return error;
  }
  if (error && typeof error.message === "string") {
    return error.message;
  }
  return String(error);
}
