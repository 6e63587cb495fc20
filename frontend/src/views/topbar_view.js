// The top bar: version label, "更多服务 >", the mailbox import, "我的单位", the wish entry, the window buttons and the
// drag region. In browser mode the window buttons have nothing to act on and are hidden.
import { CMD } from '../core/events.js';

// The vendor's website behind "更多服务 >".
export const MORE_SERVICES_URL = 'https://www.yunzhan.example/services';

export function isInNoDragZone(target) {
  return Boolean(target && target.closest && target.closest('[data-no-drag], button, a, input, select, textarea'));
}

export class TopbarView {
  constructor(elements, { bus, backend }) {
    this.elements = elements;
    const win = backend.window;
    if (backend.mode === 'browser') elements.windowMinBtn?.closest('.window-buttons')?.classList.add('hidden');
    elements.windowMinBtn?.addEventListener('click', () => win.minimise());
    elements.windowMaxBtn?.addEventListener('click', () => win.toggleMaximise());
    elements.windowCloseBtn?.addEventListener('click', () => win.quit());
    elements.moreServicesBtn?.addEventListener('click', () => win.openUrl(MORE_SERVICES_URL));
    elements.mailImportBtn?.addEventListener('click', () => {
      if (bus.has(CMD.OPEN_MAIL)) bus.request(CMD.OPEN_MAIL).catch((err) => console.error(err));
    });
    elements.myCompaniesBtn?.addEventListener('click', () => {
      if (bus.has(CMD.OPEN_COMPANIES)) bus.request(CMD.OPEN_COMPANIES).catch((err) => console.error(err));
    });
    elements.wishEntryBtn?.addEventListener('click', () => {
      bus.request(CMD.OPEN_WISH).catch((err) => console.error(err));
    });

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

  showVersion(version) {
    if (version && this.elements.topbarVersion) this.elements.topbarVersion.textContent = `v${version}`;
  }
}
