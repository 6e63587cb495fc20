// The update dialog (services.updater): the one check at start-up, the offer, and the
// download and installation followed through the backend's progress events.
import { BACKEND_EVENTS } from '../core/events.js';
import { errorText, setText, show } from '../core/dom.js';

export const PROGRESS_MESSAGE_LIMIT = 60;

export function initialUpdaterState() {
  return {
    hasUpdate: false,
    forceUpdate: false,
    latestVersion: '',
    changelog: '',
    downloadUrl: '',
    sha256: '',
    message: '',
    updating: false,
    percentage: 0,
    progressMessage: '',
  };
}

// A payload's percentage as a number from 0 to 100; anything unreadable counts as 0.
export function clampPercentage(value) {
  const n = Number(value ?? 0);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

// What the progress area shows: the whole percentage for the bar, and the text with the
// message cut to 60 characters (whole characters, so a pair of surrogates is never split).
export function progressDisplay(percentage, message) {
  const percent = Math.round(clampPercentage(percentage));
  const chars = Array.from(String(message ?? ''));
  const shown = chars.length > PROGRESS_MESSAGE_LIMIT ? `${chars.slice(0, PROGRESS_MESSAGE_LIMIT).join('')}…` : chars.join('');
  return { percent, text: `${percent}% · ${shown}` };
}

const text = (v) => (v == null ? '' : String(v));

// What a failed update says, in plain words: a package that fails its digest check was
// damaged or changed on the way.
export function failureText(message) {
  const m = text(message);
  if (m.startsWith('文件校验失败')) return '下载的文件校验失败，请稍后重试';
  return m || '更新失败，请稍后重试';
}

export class UpdateFlow {
  constructor(elements, { store, apis, backend }) {
    this.elements = elements;
    this.apis = apis;
    this.store = store;
    store.update({ updater: initialUpdaterState() });
    this.checked = false;

    elements.updateLaterBtn?.addEventListener('click', () => this.closeModal());
    elements.updateNowBtn?.addEventListener('click', () => this.startUpdate());
    backend.on(BACKEND_EVENTS.UPDATE_PROGRESS, (payload) => this.applyProgress(payload));
    backend.on(BACKEND_EVENTS.UPDATE_FAILED, (payload) => this.applyFailed(payload));
  }

  get updater() {
    return this.store.state.updater;
  }

  setUpdater(patch) {
    this.store.update({ updater: { ...this.updater, ...patch } });
  }

  // Asks the service once per page life; a failed check is as good as "no update".
  async bootstrapUpdateCheck() {
    if (this.checked) return;
    this.checked = true;
    let answer;
    try {
      answer = await this.apis.CheckAppUpdate();
    } catch (err) {
      console.error('检查更新失败', err);
      return;
    }
    if (!answer || answer.hasUpdate !== true) return;
    this.setUpdater({
      hasUpdate: true,
      forceUpdate: answer.forceUpdate === true,
      latestVersion: text(answer.latestVersion),
      changelog: text(answer.changelog),
      downloadUrl: text(answer.downloadUrl),
      sha256: text(answer.sha256),
      message: text(answer.message) || '发现新版本，建议立即更新',
    });
    this.showOffer();
  }

  showOffer() {
    const u = this.updater;
    const e = this.elements;
    setText(e.updateTitle, u.forceUpdate ? '发现新版本（必须更新）' : '发现新版本');
    setText(e.updateVersion, u.latestVersion || '--');
    setText(e.updateMessage, u.message);
    setText(e.updateChangelog, u.changelog || '暂无更新说明');
    show(e.updateLaterBtn, !u.forceUpdate);
    show(e.updateProgressWrap, false);
    show(e.updateModal, true);
  }

  // "稍后再说": a mandatory update, or one under way, keeps the dialog.
  closeModal() {
    if (this.updater.updating || this.updater.forceUpdate) return;
    show(this.elements.updateModal, false);
  }

  async startUpdate() {
    const u = this.updater;
    if (u.updating || !u.downloadUrl) return;
    this.setUpdater({ updating: true });
    this.enableButtons(false);
    this.showProgress(3, '正在准备更新');
    try {
      await this.apis.StartAppUpdate(u.downloadUrl, u.sha256);
    } catch (err) {
      this.setUpdater({ updating: false });
      this.enableButtons(true);
      this.showProgress(this.updater.percentage, (err && errorText(err)) || '启动更新失败');
    }
  }

  applyProgress(payload) {
    const p = payload || {};
    this.setUpdater({ percentage: clampPercentage(p.percentage), progressMessage: text(p.message) || '正在更新' });
    this.showProgress(this.updater.percentage, this.updater.progressMessage);
  }

  // A failed state, not a bar that stopped where the update did.
  applyFailed(payload) {
    const p = payload || {};
    this.setUpdater({ updating: false });
    this.enableButtons(true);
    const e = this.elements;
    this.showProgress(100, '');
    setText(e.updateProgressText, failureText(p.message));
    e.updateProgressWrap?.classList.add('is-failed');
  }

  // Shows the dialog with its progress area, also after "稍后再说" closed it.
  showProgress(percentage, message) {
    const { percent, text: line } = progressDisplay(percentage, message);
    const e = this.elements;
    e.updateProgressWrap?.classList.remove('is-failed');
    setText(e.updateProgressText, line);
    if (e.updateProgressBarInner) e.updateProgressBarInner.style.width = `${percent}%`;
    show(e.updateProgressWrap, true);
    show(e.updateModal, true);
  }

  // "稍后再说" follows only when the update may be put off.
  enableButtons(on) {
    if (this.elements.updateNowBtn) this.elements.updateNowBtn.disabled = !on;
    if (!this.updater.forceUpdate && this.elements.updateLaterBtn) this.elements.updateLaterBtn.disabled = !on;
  }
}
