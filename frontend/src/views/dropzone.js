// Drag feedback for the whole window. In the native window the shell takes dropped files
// and imports them itself; in browser mode the page uploads what was dropped.
import { collectDataTransfer } from '../core/upload_items.js';

export function carriesFiles(dt) {
  return Boolean(dt && dt.types && Array.from(dt.types).includes('Files'));
}

// Moving between elements fires dragenter on the new one before dragleave on the old one,
// so the drag has left the window only when every enter has been matched by a leave.
export function createDragTracker(body) {
  let depth = 0;
  return {
    enter() {
      depth += 1;
      body.classList.add('is-dragging-files');
    },
    over() {
      body.classList.add('is-dragging-files');
    },
    leave() {
      depth = Math.max(0, depth - 1);
      if (depth === 0) body.classList.remove('is-dragging-files');
    },
    clear() {
      depth = 0;
      body.classList.remove('is-dragging-files');
    },
  };
}

export function initDropzone({ win, doc, backend, onUploadError }) {
  const tracker = createDragTracker(doc.body);
  win.addEventListener('dragenter', () => tracker.enter());
  win.addEventListener('dragover', (e) => {
    tracker.over();
    if (carriesFiles(e.dataTransfer)) e.preventDefault();
  });
  win.addEventListener('dragleave', () => tracker.leave());
  win.addEventListener('drop', async (e) => {
    tracker.clear();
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
  // The native window takes dropped files before the page sees a drop.
  backend.on('app:import:start', () => tracker.clear());
  return tracker;
}
