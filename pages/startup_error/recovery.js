const bridgeUnavailableText = failure.bridgeUnavailable;
@invoke_desktop@
@error_text@
const confirmReset = document.querySelector('[data-action="confirm-reset"]');
const resetButton = document.querySelector('[data-action="archive-reset"]');
const recoveryStatus = document.querySelector('[data-field="recovery-status"]');

confirmReset.addEventListener("change", () => {
  resetButton.disabled = !confirmReset.checked;
});

resetButton.addEventListener("click", async () => {
  if (!confirmReset.checked || !window.confirm(failure.confirmation)) {
    return;
  }
  resetButton.disabled = true;
  confirmReset.disabled = true;
  recoveryStatus.textContent = failure.working;
  try {
    await invokeDesktop("desktop_archive_and_reset_data");
  } catch (error) {
    recoveryStatus.textContent = failure.failed + "\n" + errorText(error);
    confirmReset.disabled = false;
    resetButton.disabled = !confirmReset.checked;
  }
});
