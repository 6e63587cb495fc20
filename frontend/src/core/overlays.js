// Dialogs cloned from <template>s (rename, organize, result, delete and clear
// confirmations): one open at a time, closed by the backdrop, their close buttons and
// Escape. The fixed dialogs (detail, wish, update) are not handled here.
import { cloneTemplate } from './dom.js';

const DETAIL_ID = 'invoice-detail-modal';
const cleanups = new WeakMap();

// A key pressed while an input method is composing (Chinese text) belongs to the input
// method: its Enter commits the text, its Escape cancels the composition.
const composing = (e) => e.isComposing || e.keyCode === 229;

function clonedOpen(doc) {
  return [...doc.querySelectorAll('.modal-overlay')].filter((o) => o.id !== DETAIL_ID && o.dataset.cloned === '1');
}

// Removes the dialog (or, without one, the first cloned dialog open).
export function closeTemplateModal(overlay, doc = document) {
  const target = overlay || clonedOpen(doc)[0];
  if (!target) return;
  cleanups.get(target)?.();
  cleanups.delete(target);
  target.remove();
}

// Clones the template onto the page and returns its `modal-overlay` element.
export function openTemplateModal(templateId, doc = document) {
  for (const open of clonedOpen(doc)) closeTemplateModal(open, doc);
  const fragment = cloneTemplate(templateId, doc);
  const overlay = fragment.querySelector('.modal-overlay') || fragment.firstElementChild;
  overlay.dataset.cloned = '1';
  doc.body.appendChild(fragment);

  overlay.addEventListener('click', (e) => {
    if (e.target === overlay || e.target.closest('.modal-close-btn, .result-close-btn')) {
      closeTemplateModal(overlay, doc);
    }
  });
  overlay.addEventListener('keydown', (e) => {
    // Enter in a custom text input presses the "添加" button of its row.
    if (e.key === 'Enter' && !composing(e) && e.target.matches?.('.custom-input')) {
      e.preventDefault();
      e.target.parentElement?.querySelector('.custom-add-btn')?.click();
    }
  });
  const onKey = (e) => {
    if (e.key === 'Escape' && !composing(e)) {
      e.preventDefault();
      closeTemplateModal(overlay, doc);
    }
  };
  doc.addEventListener('keydown', onKey);
  // Focus goes back to where it was (the button that opened the dialog) when it closes.
  const opener = doc.activeElement;
  cleanups.set(overlay, () => {
    doc.removeEventListener('keydown', onKey);
    if (opener && opener !== doc.body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
  });
  return overlay;
}

export function isTemplateModalOpen(doc = document) {
  return clonedOpen(doc).length > 0;
}
