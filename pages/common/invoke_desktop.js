// A call to the program through the shell's channel, as a promise. Outside
// the shell (no channel) the promise is rejected with the page's own
// `bridgeUnavailableText`.
function invokeDesktop(command, args) {
  const ipc = window.__lumovaneIpc;
  if (!ipc || typeof ipc.invoke !== "function") {
    return Promise.reject(new Error(bridgeUnavailableText));
  }
  try {
    return Promise.resolve(ipc.invoke(command, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}
