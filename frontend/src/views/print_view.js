// The merged print dialog: layout, paper, cut lines, summary and numbers (remembered for the
// next time), a preview of the first invoice sheet redrawn on every change, and the progress
// while the PDF is made. The flow behind "生成 PDF" does the work.
import { closeTemplateModal, openTemplateModal } from '../core/overlays.js';
import { el, setText } from '../core/dom.js';
import { CMD, EV } from '../core/events.js';
import { PRINT_OPTIONS_KEY, previewSheet, readPrintOptions } from '../logic/print_summary.js';

function loadOptions() {
  try {
    return readPrintOptions(globalThis.localStorage?.getItem(PRINT_OPTIONS_KEY));
  } catch {
    return readPrintOptions(null);
  }
}

function saveOptions(options) {
  try {
    globalThis.localStorage?.setItem(PRINT_OPTIONS_KEY, JSON.stringify(options));
  } catch {
    // A page without storage still prints; it just does not remember.
  }
}

export class PrintView {
  constructor(elements, { bus }) {
    Object.assign(this, { bus });
    this.overlay = null;
    bus.handle(CMD.OPEN_PRINT_DIALOG, (shown) => this.open(shown));
    bus.on(EV.PRINT_PROGRESS, (progress) => this.showProgress(progress));
  }

  open({ files, parsedData }) {
    this.files = files;
    this.parsedData = parsedData;
    this.options = loadOptions();
    const overlay = openTemplateModal('print-dialog-template');
    this.overlay = overlay;
    const q = (sel) => overlay.querySelector(sel);
    setText(q('.print-count'), `共 ${files.length} 个文件`);
    for (const input of overlay.querySelectorAll('input')) {
      if (input.name === 'print-per-sheet') input.checked = Number(input.value) === this.options.perSheet;
      if (input.name === 'print-paper') input.checked = input.value === this.options.paper;
      if (input.name === 'print-cut-lines') input.checked = this.options.cutLines;
      if (input.name === 'print-summary') input.checked = this.options.summary;
      if (input.name === 'print-numbers') input.checked = this.options.numbers;
      input.addEventListener('change', () => this.readChoice());
    }
    q('.print-cancel-btn').addEventListener('click', () => closeTemplateModal(overlay));
    q('.print-ok-btn').addEventListener('click', () => this.compose());
    this.drawPreview();
    q('.print-ok-btn').focus();
  }

  readChoice() {
    const checked = (name) => this.overlay.querySelector(`input[name="${name}"]:checked`);
    const flag = (name) => Boolean(this.overlay.querySelector(`input[name="${name}"]`)?.checked);
    this.options = {
      perSheet: Number(checked('print-per-sheet')?.value || 2),
      paper: checked('print-paper')?.value || 'A4',
      cutLines: flag('print-cut-lines'),
      summary: flag('print-summary'),
      numbers: flag('print-numbers'),
    };
    saveOptions(this.options);
    this.drawPreview();
  }

  // The sheet in miniature: the paper's shape, one box per slot with its number and the
  // invoice it will hold, dashed cut lines between them.
  drawPreview() {
    const box = this.overlay.querySelector('.print-preview');
    const sheet = previewSheet(this.files, this.parsedData, this.options);
    const paper = el('div', {
      class: `print-sheet per-${sheet.perSheet}${sheet.landscape ? ' is-landscape' : ''}${sheet.cutLines ? ' has-cut-lines' : ''}`,
      'data-per-sheet': sheet.perSheet,
      'data-paper': sheet.paper,
    });
    for (let i = 0; i < sheet.perSheet; i++) {
      const slot = sheet.slots[i];
      paper.append(
        el('div', { class: `print-slot${slot ? '' : ' is-empty'}` }, slot ? [
          slot.label ? el('span', { class: 'print-slot-no', text: slot.label }) : null,
          el('span', { class: 'print-slot-name', text: slot.number || slot.name }),
        ] : []),
      );
    }
    const caption = sheet.summaryFirst ? '汇总页在前；第一张发票页：' : '第一张发票页：';
    setText(this.overlay.querySelector('.print-preview-caption'), `${caption}${sheet.paper}${sheet.landscape ? ' 横向' : ' 纵向'}`);
    box.replaceChildren(paper);
  }

  async compose() {
    const ok = this.overlay.querySelector('.print-ok-btn');
    ok.disabled = true;
    const overlay = this.overlay;
    try {
      const done = await this.bus.request(CMD.COMPOSE_PRINT, { options: { ...this.options } });
      if (done) closeTemplateModal(overlay);
    } finally {
      ok.disabled = false;
    }
  }

  showProgress(progress) {
    if (!this.overlay?.isConnected) return;
    const status = this.overlay.querySelector('.print-status');
    setText(status, progress ? `正在生成 ${progress.done}/${progress.total}` : '');
  }
}
