// The offline checks and the verification results (services.checks): loads them from the
// backend whenever the records change, keeps the "我的单位" list, stores a verification
// result and opens the verification site.
import { CMD } from '../core/events.js';
import { cloneTemplate, errorText, show } from '../core/dom.js';
import { openTemplateModal, closeTemplateModal } from '../core/overlays.js';
import { STATE_CHANGED } from '../core/store.js';
import { checksMap, verifyClipboardText } from '../logic/checks.js';

// The stored records were loaded again (at start, after a pass, after a resync): the
// backend's checks of them are loaded too.
const RECORD_KEYS = new Set(['parsedData']);

// Writes text to the clipboard: the asynchronous clipboard where the page may use it, else
// a selected text area and the copy command (inside the click that asked for it).
export async function copyText(text, doc = document) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = doc.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    doc.body.appendChild(area);
    area.select();
    let done = false;
    try {
      done = doc.execCommand('copy');
    } catch {
      done = false;
    }
    area.remove();
    return done;
  }
}

export class ChecksFlow {
  #loading = null;
  #again = false;

  constructor({ bus, store, backend, notify }) {
    Object.assign(this, { bus, store, backend, notify });
    bus.handle(CMD.REFRESH_CHECKS, () => this.loadChecks());
    bus.handle(CMD.OPEN_COMPANIES, () => this.openCompanies());
    bus.handle(CMD.SET_VERIFY_STATUS, (request) => this.setVerifyStatus(request));
    bus.handle(CMD.GO_VERIFY, (path) => this.goVerify(path));
    // A corrected field asks for its own reload once saved (flows/detail).
    bus.on(STATE_CHANGED, ({ keys, field }) => {
      if (!field && keys.some((k) => RECORD_KEYS.has(k))) this.loadChecks().catch((err) => console.error(err));
    });
  }

  get state() {
    return this.store.state;
  }

  // One load at a time; changes meanwhile are answered by one more load after it.
  async loadChecks() {
    if (this.#loading) {
      this.#again = true;
      return this.#loading;
    }
    this.#loading = (async () => {
      do {
        this.#again = false;
        await this.#load();
      } while (this.#again);
    })();
    try {
      await this.#loading;
    } finally {
      this.#loading = null;
    }
  }

  async #load() {
    const folder = this.state.libraryDir;
    if (!folder || !(await this.backend.has('GetInvoiceChecks'))) return;
    try {
      // Asked for once the records are in (their arrival is a change of records): asked
      // beside them at start, the checks of a large library slow the list's first drawing.
      const answer = await this.backend.api.GetInvoiceChecks(folder);
      this.store.update({ checks: checksMap(answer) });
    } catch (err) {
      console.error('读取发票检查结果失败', err);
    }
  }

  async setVerifyStatus({ path, status, message = '' }) {
    try {
      const stored = await this.backend.api.SetVerifyStatus(path, status, message);
      const checks = new Map(this.state.checks);
      const before = checks.get(path);
      checks.set(path, { ...checksMap({ [path]: stored }).get(path), findings: before ? before.findings : [] });
      this.store.update({ checks });
      return checks.get(path);
    } catch (err) {
      this.notify(`保存查验状态失败: ${errorText(err)}`, 'error');
      return null;
    }
  }

  async goVerify(path) {
    const rec = this.state.parsedData.get(path);
    const copied = await copyText(verifyClipboardText(rec));
    let url = '';
    try {
      url = await this.backend.api.GetVerifySiteURL();
    } catch (err) {
      this.notify(`打开查验网站失败: ${errorText(err)}`, 'error');
      return;
    }
    this.backend.window.openUrl(url);
    if (copied) this.notify('发票代码、号码、日期和金额已复制，请在查验网站粘贴', 'success');
    else this.notify('无法写入剪贴板，请在查验网站手动填写发票信息', 'warning');
  }

  async openCompanies() {
    let companies = [];
    try {
      companies = (await this.backend.api.GetMyCompanies()) || [];
    } catch (err) {
      this.notify(`读取我的单位失败: ${errorText(err)}`, 'error');
      return;
    }
    const overlay = openTemplateModal('companies-template');
    const list = overlay.querySelector('.companies-list');
    const error = overlay.querySelector('.companies-error');
    const addRow = (c = { name: '', taxId: '' }) => {
      const row = cloneTemplate('company-row-template').querySelector('.company-row');
      row.querySelector('.company-name').value = c.name || '';
      row.querySelector('.company-tax-id').value = c.taxId || '';
      row.querySelector('.company-remove-btn').addEventListener('click', () => row.remove());
      list.append(row);
      return row;
    };
    for (const c of companies) addRow(c);
    if (!companies.length) addRow();
    overlay.querySelector('.companies-add-btn').addEventListener('click', () => addRow().querySelector('.company-name').focus());
    overlay.querySelector('.companies-cancel-btn').addEventListener('click', () => closeTemplateModal(overlay));
    overlay.querySelector('.companies-save-btn').addEventListener('click', async () => {
      const typed = [...list.querySelectorAll('.company-row')].map((row) => ({
        name: row.querySelector('.company-name').value,
        taxId: row.querySelector('.company-tax-id').value,
      }));
      try {
        await this.backend.api.SetMyCompanies(typed);
      } catch (err) {
        error.textContent = errorText(err);
        show(error, true);
        return;
      }
      closeTemplateModal(overlay);
      this.notify('我的单位已保存', 'success');
      await this.loadChecks();
    });
    list.querySelector('.company-name')?.focus();
  }
}
