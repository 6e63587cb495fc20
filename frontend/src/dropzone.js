// Drag feedback for the whole window. In the native window the shell takes dropped files
// and imports them itself; in browser mode the page uploads what was dropped.
import { collectDataTransfer } from './upload.js';

export function carriesFiles(dt) {
  return Boolean(dt && dt.types && Array.from(dt.types).includes('Files'));
}

export function initDropzone({ win, doc, backend, onUploadError }) {
  const body = doc.body;
  win.addEventListener('dragover', (e) => {
    body.classList.add('is-dragging-files');
    if (carriesFiles(e.dataTransfer)) e.preventDefault();
  });
  win.addEventListener('dragleave', (e) => {
    // Leaving one element for another inside the window is not leaving the window.
    if (e.relatedTarget) return;
    body.classList.remove('is-dragging-files');
  });
  win.addEventListener('drop', async (e) => {
    body.classList.remove('is-dragging-files');
    if (!carriesFiles(e.dataTransfer)) return;
    e.preventDefault();
    if (backend.mode !== 'browser') return;
    try {
      const items = await collectDataTransfer(e.dataTransfer);
      if (items.length) await backend.uploadImport(items);
    } catch (err) {
      onUploadError(err);
    }
  });
}
