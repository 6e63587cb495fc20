// The top bar: version label, window buttons and the drag region. In browser mode the
// window buttons have nothing to act on and are hidden.
export const MORE_SERVICES_URL = 'https://www.yunzhan.example/services';

export function isInNoDragZone(target) {
  return Boolean(target && target.closest && target.closest('[data-no-drag], button, a, input, select, textarea'));
}

export function initTopbar({ elements, backend }) {
  const win = backend.window;
  if (backend.mode === 'browser') {
    elements.windowMinBtn?.closest('.window-buttons')?.classList.add('hidden');
  }
  elements.windowMinBtn?.addEventListener('click', () => win.minimise());
  elements.windowMaxBtn?.addEventListener('click', () => win.toggleMaximise());
  elements.windowCloseBtn?.addEventListener('click', () => win.quit());
  elements.moreServicesBtn?.addEventListener('click', () => win.openUrl(MORE_SERVICES_URL));

  const bar = elements.appTopbar;
  if (bar && backend.mode === 'native') {
    // A press on the bar moves the window; a double press toggles maximised. The shell
    // starts the move from the press it has just seen, so this must follow it at once.
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || isInNoDragZone(e.target)) return;
      e.preventDefault();
      if (e.detail === 2) win.toggleMaximise();
      else if (e.detail === 1) win.startDrag();
    });
  }
}

export async function showVersion({ elements, backend }) {
  try {
    const version = await backend.api.GetAppVersion();
    if (version && elements.topbarVersion) elements.topbarVersion.textContent = `v${version}`;
  } catch (err) {
    console.error('获取版本号失败', err);
  }
}
