// The home page's controls. Each calls the page command that does what it
// says; the answer shows below them as one sentence of `said` (the page's
// language), the command's raw answer beside it. The page's data comes
// before this file: `said`, `names` (each language's name by its tag),
// `notice` and `dialogText`.
const answer = document.querySelector('[data-demo="answer"]');
const fill = (text, value) => text.replace('{0}', () => value);
const show = (sentence, raw) => {
  const plain = document.createElement('span');
  plain.dataset.demo = 'sentence';
  plain.textContent = sentence;
  const small = document.createElement('small');
  small.dataset.demo = 'raw';
  small.textContent = raw;
  answer.replaceChildren(plain, ' ', small);
};
const raw = (command, value) => command + ': ' + JSON.stringify(value === undefined ? null : value);
// The answer's value, or undefined when the shell refused.
const call = (command, args, sentence) => {
  const ipc = window.__lumovaneIpc;
  if (!ipc) { show(said.noBridge, ''); return Promise.resolve(undefined); }
  show(said.asking, command);
  return ipc.invoke(command, args).then(
    value => { show(sentence(value), raw(command, value)); return value === undefined ? null : value; },
    error => {
      const message = String(error && error.message || error);
      // The sentence quotes the shell's reason; beside it, what was asked.
      show(fill(said.failed, message), command);
      return undefined;
    });
};
const loginState = on => on ? said.loginOn : said.loginOff;
const actions = {
  'tray-on': () => call('desktop_shell_set_tray_visible', {showTrayIcon: true},
                        v => v.show_tray_icon ? said.trayShown : said.trayHidden),
  'tray-off': () => call('desktop_shell_set_tray_visible', {showTrayIcon: false},
                         v => v.show_tray_icon ? said.trayShown : said.trayHidden),
  'shortcut-set': () => call('desktop_global_shortcut_replace',
                             {binding: {code: 'KeyK', superKey: false, control: true, alt: true, shift: false}},
                             v => v.registered ? said.shortcutSet : said.shortcutCleared),
  'shortcut-clear': () => call('desktop_global_shortcut_clear', {},
                               v => v.registered ? said.shortcutSet : said.shortcutCleared),
  'login-on': () => call('plugin:autostart|enable', {}, () => loginState(true)),
  'login-off': () => call('plugin:autostart|disable', {}, () => loginState(false)),
  'login-ask': () => call('plugin:autostart|is_enabled', {}, loginState),
  'update-check': () => call('desktop_update_check_now', {},
                             v => v.state === 'available' ? fill(said.available, v.ready_version)
                                : v.state === 'up_to_date' ? fill(said.upToDate, v.current_version)
                                : said.checked),
  'update-window': () => call('desktop_update_open_window', {}, () => said.windowOpen),
  'notify': () => call('desktop_notification_show', {payload: {title: 'Lumovane', body: notice}},
                       () => said.notified),
  'export': () => call('desktop_save_export', {filename: 'demo-connections.csv',
                       data: 'broker,client,status\nDemo broker,demo-client-1,connected\n'},
                       saved => saved ? said.exported : said.notExported),
  'dialog': () => {
    const confirmed = window.confirm(dialogText);
    show(confirmed ? said.confirmed : said.cancelled, 'window.confirm: ' + confirmed);
  },
};
for (const button of document.querySelectorAll('button[data-demo]'))
  button.addEventListener('click', () => actions[button.dataset.demo]());

// The automatic check: its box shows what the shell's update status says.
const autoCheck = document.querySelector('[data-demo="auto-check"]');
const readAutoCheck = () => {
  const ipc = window.__lumovaneIpc;
  if (!ipc) return;
  ipc.invoke('desktop_update_status', {}).then(status => { autoCheck.checked = status.auto_check_enabled; },
                                               () => {});
};
autoCheck.addEventListener('change', () =>
  call('desktop_update_set_auto_check_enabled', {autoCheckEnabled: autoCheck.checked},
       v => v.auto_check_enabled ? said.autoOn : said.autoOff).then(readAutoCheck));
window.addEventListener('lumovane:desktop-update-status-changed', readAutoCheck);
readAutoCheck();

// The language list names no language until the page knows the shell's,
// which only a pick tells it: the page's own language follows the system's
// until then, so a pick of that language must still reach the shell. A pick
// reloads the page in the new language; the answer is shown there.
const locale = document.querySelector('[data-demo="locale"]');
const languageSet = v => fill(said.languageSet, names[v] || v);
const picked = sessionStorage.getItem('demo-locale-answer');
if (picked !== null) {
  sessionStorage.removeItem('demo-locale-answer');
  const value = JSON.parse(picked);
  if (names[value]) locale.value = value;
  show(languageSet(value), raw('desktop_shell_set_locale', value));
}
locale.addEventListener('change', () =>
  call('desktop_shell_set_locale', {locale: locale.value}, languageSet).then(value => {
    if (value === undefined) { locale.value = ''; return; }
    sessionStorage.setItem('demo-locale-answer', JSON.stringify(value));
    location.reload();
  }));
