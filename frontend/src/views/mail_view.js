// The mailbox import dialog: the account (the server filled in from the address), the
// password or authorisation code, "测试连接", "拉取发票" with its progress and cancel, and
// the result with the messages whose invoices are only behind a link. The flow does the
// work; the dialog may be closed while a fetch runs and shows it again when reopened.
import { openTemplateModal } from '../core/overlays.js';
import { el, setText, show } from '../core/dom.js';
import { CMD, EV } from '../core/events.js';
import { accountFromForm, mailProgressText, mailResultSummary, passwordHint, providerFor } from '../logic/mail.js';

const FIELDS = ['address', 'server', 'port', 'user', 'sinceDays', 'caFile'];

export class MailView {
  constructor(elements, { bus }) {
    Object.assign(this, { bus });
    this.overlay = null;
    bus.handle(CMD.OPEN_MAIL_DIALOG, (info) => this.open(info));
    bus.on(EV.MAIL_PROGRESS, (progress) => this.showProgress(progress));
    bus.on(EV.MAIL_DONE, (result) => this.showResult(result));
  }

  get isOpen() {
    return Boolean(this.overlay?.isConnected);
  }

  q(selector) {
    return this.overlay.querySelector(selector);
  }

  // info: { account, passwordSaved, providers, running, progress, result }
  open(info) {
    this.providers = info.providers || [];
    const overlay = openTemplateModal('mail-dialog-template');
    this.overlay = overlay;
    const form = this.q('.mail-form');
    const account = info.account || {};
    for (const name of FIELDS) {
      if (account[name] != null && account[name] !== '') form.elements[name].value = account[name];
    }
    this.autoServer = account.server ? null : '';
    this.q('#mail-server-list').replaceChildren(
      ...this.providers.map((p) => el('option', { value: p.server, label: p.name })),
    );
    const password = form.elements.password;
    password.placeholder = info.passwordSaved ? '已保存在系统密钥库，留空即用已保存的' : '';
    form.elements.address.addEventListener('input', () => this.fillServer());
    form.elements.server.addEventListener('input', () => { this.autoServer = null; });
    form.addEventListener('submit', (e) => e.preventDefault());
    this.showHint();
    this.q('.mail-test-btn').addEventListener('click', () => this.test());
    this.q('.mail-fetch-btn').addEventListener('click', () => this.startFetch());
    this.q('.mail-cancel-btn').addEventListener('click', () => this.bus.request(CMD.MAIL_CANCEL));
    if (info.running) this.showProgress(info.progress || {});
    else if (info.result) this.showResult(info.result);
    (account.address ? this.q('.mail-fetch-btn') : form.elements.address).focus();
  }

  // The common providers' server follows the address, until the user writes one.
  fillServer() {
    const form = this.q('.mail-form');
    const provider = providerFor(form.elements.address.value, this.providers);
    if (provider && this.autoServer !== null) {
      form.elements.server.value = provider.server;
      form.elements.port.value = provider.port;
      this.autoServer = provider.server;
    }
    this.showHint();
  }

  showHint() {
    const form = this.q('.mail-form');
    setText(this.q('.mail-password-hint'), passwordHint(providerFor(form.elements.address.value, this.providers)));
  }

  values() {
    const form = this.q('.mail-form');
    const values = Object.fromEntries(FIELDS.map((name) => [name, form.elements[name].value]));
    return { account: accountFromForm(values), password: form.elements.password.value };
  }

  setStatus(text, kind = '') {
    const status = this.q('.mail-status');
    status.className = `mail-status${kind ? ` is-${kind}` : ''}`;
    setText(status, text);
  }

  async test() {
    const button = this.q('.mail-test-btn');
    button.disabled = true;
    this.setStatus('正在连接…');
    try {
      const { text, kind } = await this.bus.request(CMD.MAIL_TEST, this.values());
      if (this.isOpen) this.setStatus(text, kind);
    } finally {
      button.disabled = false;
    }
  }

  async startFetch() {
    this.setStatus('');
    show(this.q('.mail-result'), false);
    const answer = await this.bus.request(CMD.MAIL_FETCH, this.values());
    if (this.isOpen && answer) this.setStatus(answer.text, answer.kind);
  }

  showProgress(progress) {
    if (!this.isOpen) return;
    const running = progress != null;
    show(this.q('.mail-progress'), running);
    this.q('.mail-fetch-btn').disabled = running;
    this.q('.mail-cancel-btn').disabled = false;
    if (running) {
      show(this.q('.mail-result'), false);
      setText(this.q('.mail-progress-text'), mailProgressText(progress));
    }
  }

  showResult(result) {
    if (!this.isOpen) return;
    this.showProgress(null);
    const summary = mailResultSummary(result);
    const head = this.q('.mail-result-head');
    head.className = `mail-result-head is-${summary.kind}`;
    setText(head, summary.text);
    this.q('.mail-result-errors').replaceChildren(...(result.errors || []).map((e) => el('li', { text: e })));
    const skipped = result.skipped || [];
    this.q('.mail-skipped-list').replaceChildren(...skipped.map((s) => el('li', { text: `${s.path}：${s.reason}` })));
    setText(this.q('.mail-skipped summary'), `跳过的文件（${skipped.length}）`);
    show(this.q('.mail-skipped'), skipped.length > 0);
    const linkOnly = result.linkOnly || [];
    this.q('.mail-links-list').replaceChildren(...linkOnly.flatMap((m) => this.linkItems(m)));
    show(this.q('.mail-links'), linkOnly.length > 0);
    show(this.q('.mail-result'), true);
  }

  // One row per link of a message: its subject and sender, and a button that opens the
  // link in the system's browser (the program downloads nothing from links).
  linkItems(message) {
    const meta = [message.from, message.date].filter(Boolean).join(' · ');
    return (message.links || []).map((url) => {
      const button = el('button', { class: 'dialog-btn mail-link-btn', type: 'button', title: url, text: '在浏览器中打开' });
      button.addEventListener('click', () => this.bus.request(CMD.OPEN_LINK, url));
      return el('li', { class: 'mail-link-item' }, [
        el('span', { class: 'mail-link-text' }, [
          el('span', { text: message.subject || '（无主题）' }),
          el('span', { class: 'mail-link-meta', text: meta }),
        ]),
        button,
      ]);
    });
  }
}
