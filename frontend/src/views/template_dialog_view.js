// The rename and organize dialogs (a field list, custom texts, the preview) and the
// result list shown after a batch. Everything from files or records goes in as text.
import { cloneTemplate, el, setText, show } from '../core/dom.js';
import { closeTemplateModal, openTemplateModal } from '../core/overlays.js';
import { baseName, restoredSelection, resultDetail, resultSummary } from '../logic/templates.js';

const IDS = {
  rename: {
    template: 'rename-modal-template', fields: 'rename-fields', preview: 'rename-preview',
    error: 'rename-error', execute: 'rename-execute-btn', separator: '_',
  },
  organize: {
    template: 'organize-modal-template', fields: 'organize-fields', preview: 'organize-preview',
    error: 'organize-error', execute: 'organize-execute-btn', separator: '/',
  },
};

const REPEAT_WARNING = '提示：部分重命名后文件名可能重复（仅预览前10项）';

export class TemplateDialogView {
  // kind: "rename" | "organize"; fields: [{ label, token }]; remembered: { fields, customs };
  // preview(template) → the preview of logic/templates buildPreview;
  // onChange({ fields, customs }) after every change; onExecute(view); notify(text, kind).
  constructor({ kind, fields, remembered, preview, onChange, onExecute, notify, doc = document }) {
    Object.assign(this, { kind, fields, preview, onChange, notify, doc });
    this.ids = IDS[kind];
    this.selection = [];
    this.overlay = openTemplateModal(this.ids.template, doc);
    const q = (id) => this.overlay.querySelector(`#${id}`);
    this.fieldList = q(this.ids.fields);
    this.previewEl = q(this.ids.preview);
    this.errorEl = q(this.ids.error);
    this.executeBtn = q(this.ids.execute);
    this.input = this.overlay.querySelector('.custom-input');

    for (const { label, token } of fields) this.fieldList.append(this.#entry('field-entry-template', label, token));

    // Remembered built-in fields come back in list order, then the custom texts.
    const restored = restoredSelection(fields, remembered.fields, remembered.customs);
    for (const entry of this.#entries()) {
      if (restored.fields.includes(entry.dataset.key)) entry.querySelector('input').checked = true;
    }
    this.selection = [...restored.fields];
    for (const text of restored.customs) this.#addCustom(text);

    this.fieldList.addEventListener('change', (e) => this.#onToggle(e));
    this.fieldList.addEventListener('click', (e) => this.#onRemove(e));
    this.overlay.querySelector('.custom-add-btn').addEventListener('click', () => this.#onAdd());
    this.executeBtn.addEventListener('click', () => onExecute(this));
    this.#changed();
  }

  get template() {
    return this.selection.join(this.ids.separator);
  }

  // The texts of every custom entry present, checked or not.
  get customs() {
    return this.#entries().filter((e) => e.classList.contains('is-custom')).map((e) => e.dataset.custom);
  }

  get isOpen() {
    return this.overlay.isConnected;
  }

  close() {
    closeTemplateModal(this.overlay, this.doc);
  }

  #entries() {
    return [...this.fieldList.querySelectorAll('.field-checkbox')];
  }

  #entry(templateId, label, key) {
    const entry = cloneTemplate(templateId, this.doc).firstElementChild;
    entry.dataset.key = key;
    setText(entry.querySelector('.field-label'), label);
    return entry;
  }

  // A new custom entry, checked and appended to the selection; false when one exists.
  #addCustom(text) {
    if (this.customs.includes(text)) return false;
    const entry = this.#entry('custom-entry-template', text, text);
    entry.dataset.custom = text;
    entry.title = text;
    entry.querySelector('input').checked = true;
    this.fieldList.append(entry);
    this.selection.push(text);
    return true;
  }

  #onAdd() {
    try {
      const text = this.input.value.trim();
      if (!text) {
        this.notify('请先输入自定义文字', 'warning');
        return;
      }
      if (!this.#addCustom(text)) return;
      this.input.value = '';
      this.#changed();
    } catch (err) {
      this.notify(`添加失败: ${err?.message ?? err}`, 'error');
    }
  }

  #onToggle(e) {
    const box = e.target;
    const entry = box.closest?.('.field-checkbox');
    if (!entry || box.type !== 'checkbox') return;
    const key = entry.dataset.key;
    if (box.checked) this.selection.push(key);
    else this.#drop(key);
    this.#changed();
  }

  #onRemove(e) {
    const btn = e.target.closest?.('.custom-remove-btn');
    if (!btn) return;
    // The button sits inside the entry's label: keep the click from toggling the box.
    e.preventDefault();
    const entry = btn.closest('.field-checkbox');
    if (entry.querySelector('input').checked) this.#drop(entry.dataset.key);
    entry.remove();
    // Remembered even when the entry was unchecked, so a removed text does not return.
    this.#changed();
  }

  #drop(key) {
    const i = this.selection.indexOf(key);
    if (i >= 0) this.selection.splice(i, 1);
  }

  #changed() {
    this.#drawOrder();
    this.drawPreview();
    this.onChange({ fields: [...this.selection], customs: this.customs });
  }

  // The position of each checked entry in the template, so the order is visible.
  #drawOrder() {
    for (const entry of this.#entries()) {
      const checked = entry.querySelector('input').checked;
      const at = this.selection.indexOf(entry.dataset.key);
      entry.classList.toggle('is-checked', checked);
      setText(entry.querySelector('.field-order'), checked && at >= 0 ? at + 1 : '');
    }
  }

  drawPreview() {
    const { entries, more, repeat, canExecute } = this.preview(this.template);
    const items = entries.map((entry) => {
      const item = cloneTemplate('preview-entry-template', this.doc).firstElementChild;
      setText(item.querySelector('.preview-old'), entry.name);
      const target = item.querySelector('.preview-new');
      if (entry.status === 'ok') {
        setText(target, entry.target);
        target.title = entry.target;
      } else if (entry.status === 'blank') {
        setText(target, '请从左侧勾选字段');
        target.classList.add('is-hint');
      } else {
        setText(target, entry.missingText);
        target.classList.add('is-warn');
        item.classList.add('is-dim');
      }
      if (entry.duplicate) item.append(el('div', { class: 'preview-warn', text: '⚠ 目标路径重复' }));
      return item;
    });
    if (more) items.push(el('div', { class: 'preview-more', text: more }));
    this.previewEl.replaceChildren(...items);
    this.executeBtn.disabled = !canExecute;
    const warn = this.kind === 'rename' && repeat;
    setText(this.errorEl, warn ? REPEAT_WARNING : '');
    show(this.errorEl, warn);
  }
}

// The outcome of a batch ({ kind, title, results, skipped }): a summary line and one row
// per file, old name → new name (or its folder), the error, or why it was left alone.
export function showResultModal({ kind, title, results, skipped = [] }, libraryDir, doc = document) {
  const overlay = openTemplateModal('result-modal-template', doc);
  setText(overlay.querySelector('#result-title'), title);
  setText(overlay.querySelector('.result-summary'), resultSummary(results, skipped.length));
  const row = (mark, cls, old, detail, tip) => {
    const item = cloneTemplate('result-item-template', doc).firstElementChild;
    const status = item.querySelector('.result-status');
    status.classList.add(cls);
    setText(status, mark);
    setText(item.querySelector('.result-old'), old);
    setText(item.querySelector('.result-detail'), detail);
    if (cls !== 'ok') item.classList.add(`is-${cls}`);
    item.title = tip;
    return item;
  };
  const rows = results.map((r) => row(
    r.error ? '✕' : '✓', r.error ? 'fail' : 'ok', baseName(r.oldPath), resultDetail(kind, r, libraryDir), r.error || r.newPath || '',
  ));
  for (const s of skipped) rows.push(row('–', 'skip', s.name, s.reason, s.reason));
  overlay.querySelector('#result-content').replaceChildren(...rows);
  overlay.querySelector('.result-close-btn')?.focus();
  return overlay;
}
