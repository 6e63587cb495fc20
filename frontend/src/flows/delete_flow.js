// Deleting one file and clearing every file the filters show. Both remove the library's
// copies and their stored records; the files people imported from are never touched.
import { CMD } from '../core/events.js';
import { errorText, setText } from '../core/dom.js';
import { closeTemplateModal, openTemplateModal } from '../core/overlays.js';
import { filteredFiles } from '../logic/filter.js';

const inTextField = (target) => Boolean(target && /^(INPUT|TEXTAREA)$/.test(target.tagName));

// The paths a deletion removed and how many it could not.
export function splitDeleteResults(results) {
  const deleted = [];
  let failures = 0;
  for (const row of results || []) {
    if (row && row.error) failures += 1;
    else if (row) deleted.push(row.path);
  }
  return { deleted, failures };
}

// Opens a confirmation cloned from its template. The confirm button takes the focus and
// Enter presses it, except in a text field and on another button of the dialog (Enter on
// a focused "取消" cancels, as it does everywhere else).
function openConfirm(doc, { template, okId, cancelId, fill, onConfirm }) {
  const overlay = openTemplateModal(template, doc);
  fill(overlay);
  const ok = overlay.querySelector(`#${okId}`);
  const close = () => closeTemplateModal(overlay, doc);
  overlay.querySelector(`#${cancelId}`)?.addEventListener('click', close);
  ok?.addEventListener('click', () => {
    close();
    onConfirm();
  });
  const onKey = (e) => {
    // The dialog may have gone by Escape, its backdrop or its close button.
    if (!overlay.isConnected) {
      doc.removeEventListener('keydown', onKey);
      return;
    }
    if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229 || inTextField(e.target)) return;
    if (e.target?.closest?.('button') && overlay.contains(e.target)) return;
    e.preventDefault();
    ok?.click();
  };
  doc.addEventListener('keydown', onKey);
  ok?.focus();
  return overlay;
}

export class DeleteFlow {
  constructor(elements, { bus, state, store, backend, notify, setLoading }, doc = document) {
    Object.assign(this, { bus, state, store, backend, notify, setLoading, doc });
    bus.handle(CMD.DELETE_FILE, (detail) => this.confirmDelete(typeof detail === 'string' ? detail : detail?.path));
    bus.handle(CMD.CLEAR_SHOWN, () => this.confirmClear());
  }

  confirmDelete(path) {
    if (!path) return;
    const file = this.state.files.find((f) => f.path === path);
    const name = file ? file.name : path.split(/[\\/]/).pop();
    openConfirm(this.doc, {
      template: 'confirm-delete-template',
      okId: 'confirm-delete-ok-btn',
      cancelId: 'confirm-delete-cancel-btn',
      fill: (overlay) => setText(overlay.querySelector('#confirm-delete-filename'), name),
      onConfirm: () => this.deleteFile(path),
    });
  }

  async deleteFile(path) {
    this.setLoading(true);
    try {
      const results = await this.backend.api.DeleteFiles([path]);
      const failed = results && results[0] && results[0].error;
      if (failed) {
        this.notify(`删除失败: ${failed}`, 'error');
        return;
      }
      this.notify('文件已删除', 'success');
      try {
        await this.backend.api.DeleteInvoicesBySourcePaths([path]);
      } catch (err) {
        // The file is gone; a record left without its file is never shown.
        console.error(err);
      }
      this.forget([path]);
    } catch (err) {
      this.notify(`删除失败: ${errorText(err)}`, 'error');
    } finally {
      this.setLoading(false);
    }
  }

  confirmClear() {
    if (this.state.isParsing) {
      this.notify('发票解析中，请稍后再清理', 'warning');
      return;
    }
    const shown = filteredFiles(this.state);
    if (!shown.length) {
      this.notify('当前筛选结果为空，没有可清理的发票', 'warning');
      return;
    }
    // The files counted in the dialog are the ones deleted, whatever changes meanwhile.
    const paths = shown.map((f) => f.path);
    openConfirm(this.doc, {
      template: 'confirm-clear-template',
      okId: 'confirm-clear-ok-btn',
      cancelId: 'confirm-clear-cancel-btn',
      fill: (overlay) => setText(overlay.querySelector('#confirm-clear-count'), paths.length),
      onConfirm: () => this.clearFiles(paths),
    });
  }

  async clearFiles(paths) {
    this.setLoading(true);
    try {
      const { deleted, failures } = splitDeleteResults(await this.backend.api.DeleteFiles(paths));
      if (deleted.length) {
        try {
          await this.backend.api.DeleteInvoicesBySourcePaths(deleted);
        } catch (err) {
          console.error('删除发票记录失败', err);
        }
        this.forget(deleted);
      }
      if (failures) this.notify(`已清理 ${deleted.length} 个，${failures} 个删除失败`, 'error');
      else this.notify(`已清理 ${deleted.length} 个发票文件`, 'success');
    } catch (err) {
      this.notify(`清理失败: ${errorText(err)}`, 'error');
    } finally {
      this.setLoading(false);
    }
  }

  // Drops the files and their records from the page, and the detail dialog showing one.
  forget(paths) {
    const gone = new Set(paths);
    this.store.removeRecords(gone);
    if (this.state.detailFile && gone.has(this.state.detailFile)) {
      this.bus.request(CMD.CLOSE_DETAIL).catch((err) => console.error(err));
    }
  }
}
