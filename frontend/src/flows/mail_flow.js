// The mailbox import: the account and its test, the fetch that runs in the backend (its
// progress and result reach the dialog as they come, whether it is open or not), and the
// list refreshed with the fetched files, after which the recognition pass runs as after
// any import. A password the system's secret store could not keep stays in this page's
// memory only, for the next fetch.
import { BACKEND_EVENTS, CMD, EV } from '../core/events.js';
import { errorText } from '../core/dom.js';

export class MailFlow {
  constructor({ bus, backend, notify }) {
    Object.assign(this, { bus, backend, notify });
    this.password = '';
    this.running = false;
    this.progress = null;
    this.result = null;
    bus.handle(CMD.OPEN_MAIL, () => this.open());
    bus.handle(CMD.MAIL_TEST, ({ account, password }) => this.test(account, password));
    bus.handle(CMD.MAIL_FETCH, ({ account, password }) => this.startFetch(account, password));
    bus.handle(CMD.MAIL_CANCEL, () => this.backend.api.CancelMailFetch().catch((err) => console.error(err)));
    bus.handle(CMD.OPEN_LINK, (url) => this.backend.window.openUrl(url));
    backend.on(BACKEND_EVENTS.MAIL_START, () => this.onProgress({ messagesDone: 0, messagesTotal: 0, filesImported: 0 }));
    backend.on(BACKEND_EVENTS.MAIL_PROGRESS, (p) => this.onProgress(p));
    backend.on(BACKEND_EVENTS.MAIL_DONE, (result) => this.onDone(result));
  }

  async open() {
    let info = { account: null, passwordSaved: false, providers: [] };
    try {
      info = await this.backend.api.GetMailAccount();
    } catch (err) {
      this.notify(`读取邮箱设置失败: ${errorText(err)}`, 'error');
    }
    const { running, progress, result } = this;
    return this.bus.request(CMD.OPEN_MAIL_DIALOG, { ...info, running, progress, result });
  }

  // { text, kind } for the dialog's status line.
  async test(account, password) {
    try {
      await this.backend.api.TestMailConnection(account, password || this.password);
      return { text: '连接成功，可以拉取发票', kind: 'success' };
    } catch (err) {
      return { text: errorText(err), kind: 'error' };
    }
  }

  // Saves the account (the password to the secret store when there is one) and starts the
  // fetch; { text, kind } when something is to be said at once, else null.
  async startFetch(account, password) {
    if (this.running) return { text: '正在拉取邮件，请稍候', kind: 'error' };
    let saved;
    try {
      saved = await this.backend.api.SaveMailAccount(account, password);
    } catch (err) {
      return { text: errorText(err), kind: 'error' };
    }
    if (password) this.password = saved.passwordSaved ? '' : password;
    try {
      this.running = true;
      await this.backend.api.StartMailFetch(password || this.password);
    } catch (err) {
      this.running = false;
      return { text: errorText(err), kind: 'error' };
    }
    return saved.secretStoreError ? { text: saved.secretStoreError, kind: '' } : null;
  }

  onProgress(progress) {
    this.running = true;
    this.progress = progress;
    this.bus.dispatch(EV.MAIL_PROGRESS, progress);
  }

  onDone(result) {
    this.running = false;
    this.progress = null;
    this.result = result;
    // A wrong password is not kept for the next try.
    if (result.error) this.password = '';
    this.bus.dispatch(EV.MAIL_DONE, result);
    if (!result.libraryDir) return;
    // The fetched files join the list and the recognition pass runs, as after any import.
    const imported = { libraryDir: result.libraryDir, imported: result.imported || [], skipped: [], errors: [] };
    this.bus.request(CMD.IMPORT_RESULT, imported).catch((err) => console.error(err));
  }
}
