const bridgeUnavailableText = failure.bridgeUnavailable;
@invoke_desktop@
@error_text@
const restartButton = document.querySelector('[data-action="restart-runtime"]');
const restartStatus = document.querySelector('[data-field="restart-status"]');

restartButton.addEventListener("click", async () => {
  restartButton.disabled = true;
  restartStatus.textContent = failure.restartWorking;
  try {
    // On success the shell sends this window to the runtime's page.
    await invokeDesktop("@restart_command@");
  } catch (error) {
    restartStatus.textContent = failure.restartFailed + "\n" + errorText(error);
    restartButton.disabled = false;
  }
});
