// The merged print of the shown files: the dialog gets the rows shown, in their order; the
// backend places their pages into one PDF (the summary sheet, worked out here, first),
// opens it in the PDF viewer and says where it is.
import { BACKEND_EVENTS, CMD, EV } from '../core/events.js';
import { errorText } from '../core/dom.js';
import { buildPrintSummary } from '../logic/print_summary.js';
import { filteredFiles } from '../logic/filter.js';

// The notice after a run: where the PDF is, then the files that could not be placed.
export function printNotices(result) {
  const notices = [{ text: `已生成: ${result.path}`, type: 'success' }];
  const skipped = result.skipped || [];
  if (skipped.length) {
    const name = (p) => String(p).split(/[\\/]/).pop();
    const reasons = skipped.map((s) => `${name(s.path)}（${s.reason}）`).join('；');
    notices.push({ text: `已跳过 ${skipped.length} 个文件: ${reasons}`, type: 'warning' });
  }
  return notices;
}

export class PrintFlow {
  constructor(elements, { bus, state, backend, notify }) {
    Object.assign(this, { bus, state, backend, notify });
    this.files = [];
    bus.handle(CMD.PRINT, () => this.openShown());
    bus.handle(CMD.COMPOSE_PRINT, ({ options }) => this.compose(options));
    backend.on(BACKEND_EVENTS.PRINT_PROGRESS, (p) => {
      if (this.running && p && p.total) bus.dispatch(EV.PRINT_PROGRESS, { done: p.done, total: p.total });
    });
  }

  openShown() {
    const files = filteredFiles(this.state);
    if (!files.length) {
      this.notify('没有可打印的发票', 'warning');
      return;
    }
    this.files = files;
    return this.bus.request(CMD.OPEN_PRINT_DIALOG, { files, parsedData: this.state.parsedData });
  }

  // Whether the PDF was made.
  async compose(options) {
    if (this.running) return false;
    this.running = true;
    const files = this.files;
    this.bus.dispatch(EV.PRINT_PROGRESS, { done: 0, total: files.length });
    try {
      const payload = {
        perSheet: options.perSheet,
        paper: options.paper,
        cutLines: options.cutLines,
        numbers: options.numbers,
        summary: options.summary ? buildPrintSummary(files, this.state.parsedData, options.paper, this.state.checks) : null,
      };
      const result = await this.backend.api.ComposeInvoicePDF(files.map((f) => f.path), payload);
      for (const n of printNotices(result)) this.notify(n.text, n.type);
      return true;
    } catch (err) {
      this.notify(errorText(err), 'error');
      return false;
    } finally {
      this.running = false;
      this.bus.dispatch(EV.PRINT_PROGRESS, null);
    }
  }
}
