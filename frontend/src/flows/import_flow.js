// Import: the native file dialog (in browser mode, an upload of the chosen files), the
// drop events, and what the page does with an import's result.
import { BACKEND_EVENTS, CMD } from '../core/events.js';
import { errorText } from '../core/dom.js';
import { collectFiles } from '../core/upload_items.js';

// The notices of one import result: [{ text, kind }].
export function importNotices(result) {
  const out = [];
  const errors = (result && result.errors) || [];
  if (errors.length) out.push({ text: `部分文件导入失败：${errors.join('；')}`, kind: 'error' });
  if (!result || !result.libraryDir) return out;
  const imported = (result.imported || []).length;
  const skipped = (result.skipped || []).length;
  if (imported > 0) {
    const tail = skipped > 0 ? `，跳过 ${skipped} 个（已在库中）` : '';
    out.push({ text: `导入成功 ${imported} 个文件${tail}`, kind: 'success' });
  } else if (skipped > 0) {
    out.push({ text: `没有新文件，${skipped} 个文件已在库中`, kind: 'info' });
  }
  return out;
}

export class ImportFlow {
  constructor({ importFileInput }, { bus, store, backend, notify, setLoading }) {
    Object.assign(this, { bus, store, backend, notify, setLoading });
    bus.handle(CMD.IMPORT_DIALOG, () => this.importFromDialog());
    bus.handle(CMD.IMPORT_RESULT, (result) => this.handleImportResult(result));

    backend.on(BACKEND_EVENTS.IMPORT_START, () => setLoading(true));
    backend.on(BACKEND_EVENTS.IMPORT_DONE, (result) => {
      setLoading(false);
      // Nobody awaits an event: a failed listing is reported here, as the dialog does.
      this.handleImportResult(result).catch((err) => notify(errorText(err) || '操作失败', 'error'));
    });

    // Browser mode has no native dialog: the chosen files are uploaded and imported like
    // a drop, so the result arrives as "app:import:done".
    this.input = importFileInput;
    this.input?.addEventListener('change', async () => {
      const items = collectFiles(this.input.files);
      this.input.value = '';
      if (!items.length) return;
      try {
        await backend.uploadImport(items);
      } catch (err) {
        notify(errorText(err) || '操作失败', 'error');
      }
    });
  }

  async importFromDialog() {
    if (this.backend.mode === 'browser') {
      this.input?.click();
      return;
    }
    this.setLoading(true);
    try {
      const paths = await this.backend.api.OpenImportFilesDialog();
      if (!paths || !paths.length) return;
      const result = await this.backend.api.ImportFiles(paths);
      await this.handleImportResult(result);
    } catch (err) {
      this.notify(errorText(err) || '操作失败', 'error');
    } finally {
      this.setLoading(false);
    }
  }

  async handleImportResult(result) {
    const notices = importNotices(result);
    if (notices[0]?.kind === 'error') this.notify(notices.shift().text, 'error');
    if (!result || !result.libraryDir) return;
    const files = (await this.backend.api.ListLibraryFiles()) || [];
    this.store.update({ libraryDir: result.libraryDir, files });
    if (files.length) this.bus.request(CMD.PARSE_ALL).catch((err) => console.error(err));
    for (const n of notices) this.notify(n.text, n.kind);
  }
}
