// The invoice detail dialog: every field of one record beside a picture of its file, each
// field correctable in place.
import { CMD, EV, RENDER_PARTS } from '../core/events.js';
import { el, setText, show } from '../core/dom.js';
import { FAILED } from '../logic/columns.js';
import { PreviewHandle, renderPdfPage } from '../core/pdf.js';
import { detailCellText, manualFieldSet, READ_ONLY_FIELDS } from '../logic/detail_fields.js';
import { fileExtension } from '../logic/recognition.js';
import { findingsOf, VERIFY_STATUS_LABELS } from '../logic/checks.js';
import { STATE_CHANGED } from '../core/store.js';
import { isFareComputed, isTicket } from '../logic/records.js';
import { PictureZoom } from './picture_zoom.js';

const EMPTY_MARK = '-';

export class DetailView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.state = ctx.state;
    this.store = ctx.store;
    this.bus = ctx.bus;
    this.notify = ctx.notify;
    this.flow = ctx.services.detail;
    this.preview = null; // the PreviewHandle of the file shown
    this.editing = null; // { cell, field, oldValue, input, done }

    this.modal = elements.invoiceDetailModal;
    this.cells = [...(elements.invoiceDetailTable?.querySelectorAll('.dv[data-field]') || [])];

    this.bus.handle(CMD.OPEN_DETAIL, (path) => this.openDetail(path));
    this.bus.handle(CMD.CLOSE_DETAIL, () => this.closeDetail());
    this.bus.handle(CMD.RENDER_PDF_PAGE, ({ content, pageNumber }) => renderPdfPage(content, pageNumber));
    // The record shown changed (a correction saved or given back, a pass, a resync).
    this.bus.on(EV.RENDER, ({ parts }) => {
      if (parts.has(RENDER_PARTS.DETAIL) && this.isOpen()) this.fillCells();
    });

    elements.invoiceDetailCloseBtn?.addEventListener('click', () => this.closeDetail());
    // Only a click that starts and ends on the backdrop closes: a text selection dragged
    // out of the panel does not.
    let pressedOnBackdrop = false;
    this.modal?.addEventListener('mousedown', (e) => {
      pressedOnBackdrop = e.target === this.modal;
    });
    this.modal?.addEventListener('click', (e) => {
      if (e.target === this.modal && pressedOnBackdrop) this.closeDetail();
    });
    elements.invoiceDetailTable?.addEventListener('click', (e) => {
      const cell = e.target.closest?.('.dv[data-field]');
      if (cell && cell !== this.editing?.cell) this.startEdit(cell);
    });
    elements.invoiceDetailSavePdfBtn?.addEventListener('click', () => this.saveAsPdf());
    this.wireVerification();
    this.zoom = new PictureZoom(elements);
    this.showPreview('placeholder');
  }

  // Findings under the fields and the verification controls; they follow every change of
  // the checks (a correction, "我的单位", a verification) while the dialog is open.
  wireVerification() {
    const e = this.elements;
    this.bus.on(STATE_CHANGED, ({ keys }) => {
      if (keys.includes('checks') && this.state.detailFile) this.renderChecks(this.state.detailFile);
    });
    const mark = (status) => async () => {
      const path = this.state.detailFile;
      if (!path) return;
      const message = e.invoiceDetailVerifyNote ? e.invoiceDetailVerifyNote.value.trim() : '';
      if (status === 'failed' && !message) {
        this.notify('请填写查验异常的说明', 'warning');
        e.invoiceDetailVerifyNote?.focus();
        return;
      }
      await this.bus.request(CMD.SET_VERIFY_STATUS, { path, status, message });
    };
    e.verifyOkBtn?.addEventListener('click', mark('verified'));
    e.verifyFailBtn?.addEventListener('click', mark('failed'));
    e.verifyGoBtn?.addEventListener('click', () => {
      if (this.state.detailFile) this.bus.request(CMD.GO_VERIFY, this.state.detailFile).catch((err) => console.error(err));
    });
  }

  renderChecks(path) {
    const e = this.elements;
    const rec = this.state.parsedData.get(path);
    const findings = findingsOf(this.state.checks, path, rec);
    if (e.invoiceDetailFindings) {
      e.invoiceDetailFindings.replaceChildren(...findings.map((f) => el('li', { text: f.text })));
      show(e.invoiceDetailFindings, findings.length > 0);
    }
    const entry = this.state.checks.get(path);
    const status = entry ? entry.verifyStatus : 'unverified';
    if (e.invoiceDetailVerifyStatus) {
      e.invoiceDetailVerifyStatus.textContent = VERIFY_STATUS_LABELS[status];
      e.invoiceDetailVerifyStatus.dataset.status = status;
    }
    const noted = entry && status !== 'unverified';
    if (e.invoiceDetailVerifyTime) {
      e.invoiceDetailVerifyTime.textContent = noted ? [entry.verifyTime, entry.verifyMessage].filter(Boolean).join('  ') : '';
    }
  }

  isOpen() {
    return Boolean(this.modal) && !this.modal.classList.contains('hidden');
  }

  // Opens the dialog for the file, or closes it when it is already open for that file.
  async openDetail(path) {
    if (this.state.detailFile === path) {
      this.closeDetail();
      return;
    }
    const record = this.state.parsedData.get(path);
    if (!record) {
      this.notify('该文件尚未解析', 'warning');
      return;
    }
    this.cancelEdit();
    this.releasePreview();
    this.store.update({ previewDataUrl: null });
    this.showPreview('loading');

    show(this.elements.invoiceDetailSavePdfBtn, fileExtension(path) === 'ofd');
    if (this.elements.invoiceDetailVerifyNote) this.elements.invoiceDetailVerifyNote.value = '';
    this.renderChecks(path);
    show(this.modal, true);
    this.store.update({ detailFile: path });
    this.fillCells();

    const handle = new PreviewHandle();
    this.preview = handle;
    const isXml = fileExtension(path) === 'xml';
    const loaded = isXml ? await this.flow.loadXmlFields(path, handle) : await this.flow.loadPreview(path, handle);
    // Closed, or another file opened, while the picture was being made.
    if (this.preview !== handle) {
      handle.release();
      return;
    }
    if (isXml) {
      if (loaded && loaded.length) this.showPreview('xml', loaded);
      else this.showPreview('placeholder');
      return;
    }
    const url = loaded;
    this.store.update({ previewDataUrl: url });
    if (url) this.showPreview('image', url);
    else this.showPreview('placeholder');
  }

  // Every field of the record shown, with its manual mark; a cell being edited keeps its input.
  fillCells() {
    const record = this.state.parsedData.get(this.state.detailFile);
    if (!record) return;
    const failed = Boolean(record.parseError);
    setText(this.elements.invoiceDetailError, failed ? `${FAILED}：${record.parseError}` : '');
    show(this.elements.invoiceDetailError, failed);
    const manual = manualFieldSet(record.manualFields);
    const ticket = isTicket(record);
    for (const cell of this.cells) {
      const { field } = cell.dataset;
      // The trip rows belong to tickets only.
      const row = cell.closest('tr');
      if (row && row.classList.contains('dr-ticket')) show(row, ticket);
      if (cell === this.editing?.cell) continue;
      cell.textContent = detailCellText(field, record[field]);
      cell.classList.toggle('dv-manual', manual.has(field));
      // A railway ticket's amount and tax come from its fare unless its XBRL gave them.
      const computed = (field === 'amount' || field === 'taxAmount') && isFareComputed(record, field);
      cell.classList.toggle('dv-computed', computed);
      if (manual.has(field)) cell.title = '已手动修改';
      else if (computed) cell.title = '按票价计算';
      else cell.removeAttribute('title');
    }
  }

  closeDetail() {
    show(this.modal, false);
    this.cancelEdit();
    this.releasePreview();
    this.store.update({ detailFile: null, previewDataUrl: null });
    this.showPreview('placeholder');
  }

  async saveAsPdf() {
    const button = this.elements.invoiceDetailSavePdfBtn;
    const path = this.state.detailFile;
    if (!path || !button || button.disabled) return;
    button.disabled = true;
    try {
      await this.flow.saveOfdAsPdf(path);
    } finally {
      button.disabled = false;
    }
  }

  releasePreview() {
    this.preview?.release();
    this.preview = null;
  }

  // which: 'loading', 'placeholder', 'image' (value: its URL) or 'xml' (value: the rows of
  // { label, value } to list).
  showPreview(which, value) {
    const { invoiceDetailLoading, invoiceDetailImage, invoiceDetailPlaceholder, invoiceDetailXml } = this.elements;
    show(invoiceDetailLoading, which === 'loading');
    show(invoiceDetailPlaceholder, which === 'placeholder');
    show(invoiceDetailImage, which === 'image');
    show(invoiceDetailXml, which === 'xml');
    const body = invoiceDetailXml?.querySelector('tbody');
    if (body) {
      const rows = which === 'xml' ? value : [];
      body.replaceChildren(...rows.map((r) => el('tr', {}, [
        el('th', { scope: 'row', text: r.label }),
        el('td', { text: r.value }),
      ])));
    }
    show(this.elements.invoiceDetailZoomBtn, which === 'image');
    if (which !== 'image') this.zoom?.close();
    if (!invoiceDetailImage) return;
    if (which === 'image') invoiceDetailImage.src = value;
    else invoiceDetailImage.removeAttribute('src');
  }

  startEdit(cell) {
    const { field } = cell.dataset;
    if (READ_ONLY_FIELDS.has(field) || !this.isOpen()) return;
    this.cancelEdit();
    const shown = cell.textContent;
    const oldValue = shown === EMPTY_MARK ? '' : shown;
    const input = document.createElement('input');
    input.type = 'text';
    input.className = 'dv-input';
    input.spellcheck = false;
    input.value = oldValue;
    const edit = { cell, field, oldValue, input, done: false };
    this.editing = edit;
    cell.classList.add('dv-editing');
    cell.replaceChildren(input);

    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        input.blur();
      } else if (e.key === 'Escape') {
        // The page-wide Escape then closes the dialog.
        this.cancelEdit();
      }
    });
    input.addEventListener('blur', () => this.commitEdit(edit));
    input.focus();
    input.select();
  }

  // Leaves the cell with its old text, saving nothing.
  cancelEdit() {
    const edit = this.editing;
    if (!edit || edit.done) return;
    edit.done = true;
    this.editing = null;
    edit.cell.classList.remove('dv-editing');
    edit.cell.textContent = edit.oldValue === '' ? EMPTY_MARK : edit.oldValue;
  }

  async commitEdit(edit) {
    if (edit.done) return;
    edit.done = true;
    if (this.editing === edit) this.editing = null;
    if (!this.isOpen()) return;
    const value = edit.input.value.trim();
    edit.cell.classList.remove('dv-editing');
    edit.cell.textContent = value;
    if (value === edit.oldValue) return;
    // The cells follow the record: the saved value, or the old one given back.
    await this.flow.saveFieldEdit(edit.field, value);
  }
}
