// The page frame: notices, the loading overlay, the drop hint, window scaling and the
// page-wide keys (Ctrl+O, Escape).
import { CMD } from '../core/events.js';
import { fitToWindow, watchResize } from '../core/fit.js';
import { createNoticeService, createNotify } from '../core/notices.js';
import { show } from '../core/dom.js';
import { isTemplateModalOpen } from '../core/overlays.js';
import { initDropzone } from './dropzone.js';

const inTextField = (target) => Boolean(target && /^(INPUT|TEXTAREA)$/.test(target.tagName));

export class ShellView {
  constructor(elements, { bus, store, backend, topbar, win = window, doc = document }) {
    this.elements = elements;
    this.notify = createNotify(elements.globalNoticeHost, doc);
    this.notice = createNoticeService(elements.globalNoticeHost, doc);

    watchResize(win, () => fitToWindow(win, { topbar, frame: elements.appFrame }));

    initDropzone({
      win,
      doc,
      backend,
      onUploadError: (err) => this.notify(`导入失败: ${err.message || err}`, 'error'),
    });

    doc.addEventListener('keydown', async (e) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'o' && !inTextField(e.target)) {
        e.preventDefault();
        bus.request(CMD.IMPORT_DIALOG).catch((err) => console.error(err));
        return;
      }
      // A cloned dialog (confirmation, template, result) closes itself on Escape and sits
      // above the detail dialog, which must stay open beneath it.
      if (e.key !== 'Escape' || isTemplateModalOpen(doc)) return;
      const closedWish = bus.has(CMD.ESCAPE_WISH) ? await bus.request(CMD.ESCAPE_WISH) : false;
      if (!closedWish && store.state.detailFile && bus.has(CMD.CLOSE_DETAIL)) bus.request(CMD.CLOSE_DETAIL);
    });
  }

  setLoading(on) {
    show(this.elements.loadingOverlay, on);
  }
}
