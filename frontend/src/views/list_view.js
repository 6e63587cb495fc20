// The invoice list: rows, the empty states, the footer totals and the column layout.
//
// Only the rows in view are in the document: every row has the same height, so the body
// holds one sizer as tall as all shown files and the rows of the visible window (plus a
// few above and below) are placed on it. Scrolling swaps rows in and out; a refresh keeps
// the rows that would come out the same and builds the others. Footer and counters are
// computed over every shown file.
import { cloneTemplate, show } from '../core/dom.js';
import { CMD, EV, RENDER_PARTS } from '../core/events.js';
import { COLUMNS, FAILED, footerTotals, gridTemplate, isColumnShown, rowContent, sameRow } from '../logic/columns.js';
import { formatFooter } from '../logic/money.js';

export const ROW_HEIGHT = 40;
const OVERSCAN = 6;
const TYPE_TAG_CLASS = 'invoice-type-tag';
const FAILED_TAG_CLASS = 'parse-failed-tag';
const HEAD_CLASS = new Map(COLUMNS.map((c) => [c.headClass, c]));

export class ListView {
  constructor(elements, { state, bus }) {
    this.elements = elements;
    this.state = state;
    this.bus = bus;
    this.body = elements.fileList;

    this.shown = []; // the filtered files, in list order
    this.rows = new Map(); // path → row element, for the rows now in the document
    this.models = new Map(); // path → { file, content } its row shows, kept until the next refresh
    this.previous = null; // the rows and models of the last refresh, until the window is drawn
    this.scrollTop = 0;
    this.viewHeight = 0;
    this.first = 0;
    this.last = 0;
    this.selectedPath = null;
    this.emptyState = null;

    this.canvas = document.createElement('div');
    this.canvas.className = 'file-list-canvas';
    this.rowProto = cloneTemplate('file-item-template').querySelector('.file-row');

    this.wire();
  }

  wire() {
    const { bus } = this;
    bus.on(EV.RENDER, ({ parts, filtered }) => {
      if (parts.has(RENDER_PARTS.ROWS)) this.renderList(filtered);
      if (parts.has(RENDER_PARTS.COLUMNS)) this.applyColumns();
      if (parts.has(RENDER_PARTS.SELECTION)) this.select(this.state.detailFile);
    });

    // One handler each for every row, present and future.
    this.body.addEventListener('click', (e) => {
      const button = e.target.closest('.action-edit, .action-delete');
      const row = button && button.closest('.file-row');
      if (!row) return;
      const command = button.classList.contains('action-edit') ? CMD.OPEN_DETAIL : CMD.DELETE_FILE;
      this.request(command, row.dataset.path);
    });
    this.body.addEventListener('dblclick', (e) => {
      const row = e.target.closest('.file-row');
      if (row) this.request(CMD.OPEN_DETAIL, row.dataset.path);
    });

    // Keys on a focused row: ↑/↓ move to the row above or below (the list scrolls to it),
    // Enter opens its detail, Delete asks to delete it.
    this.body.addEventListener('keydown', (e) => {
      const row = e.target.closest?.('.file-row');
      if (!row || e.altKey || e.ctrlKey || e.metaKey || e.isComposing) return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        this.moveTo(row.dataset.path, e.key === 'ArrowDown' ? 1 : -1);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        this.request(CMD.OPEN_DETAIL, row.dataset.path);
      } else if (e.key === 'Delete') {
        e.preventDefault();
        this.request(CMD.DELETE_FILE, row.dataset.path);
      }
    });

    let pending = false;
    const redraw = () => {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        this.drawWindow(false);
      });
    };
    // The position and the height as the browser last reported them: reading them in the
    // middle of a refresh would lay the page out before the refresh is done.
    this.body.addEventListener('scroll', () => {
      this.scrollTop = this.body.scrollTop;
      redraw();
    }, { passive: true });
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        this.viewHeight = this.body.clientHeight;
        redraw();
      }).observe(this.body);
    }
  }

  request(command, path) {
    if (!this.bus.has(command)) return;
    this.bus.request(command, path).catch((err) => console.error(err));
  }

  renderList(filtered) {
    this.shown = filtered;
    this.previous = { rows: this.rows, models: this.models };
    this.rows = new Map();
    this.models = new Map();
    this.renderFooterTotals(filtered);

    if (!filtered.length) {
      this.previous = null;
      this.body.replaceChildren();
      this.canvas.replaceChildren();
      if (!this.state.files.length) {
        this.showEmptyState(true);
      } else {
        this.showEmptyState(false);
        this.body.append(cloneTemplate('filter-empty-template'));
      }
      return;
    }

    this.showEmptyState(false);
    if (this.canvas.parentNode !== this.body || this.body.childNodes.length !== 1) this.body.replaceChildren(this.canvas);
    const height = `${filtered.length * ROW_HEIGHT}px`;
    if (this.canvas.style.height !== height) this.canvas.style.height = height;
    this.drawWindow(true);
  }

  // Puts the rows of the visible window (plus the overscan) on the canvas. Rows that stay
  // in the window are left where they are, so a focused row keeps its focus while scrolling.
  drawWindow(force) {
    const n = this.shown.length;
    if (!n || this.canvas.parentNode !== this.body) return;
    const height = this.viewHeight || window.innerHeight;
    const top = Math.min(this.scrollTop, Math.max(0, n * ROW_HEIGHT - height));
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(n, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
    if (!force && first === this.first && last === this.last) return;
    this.first = first;
    this.last = last;

    const wanted = new Map();
    for (let i = first; i < last; i += 1) wanted.set(this.shown[i].path, i);
    for (const [path, row] of this.rows) {
      if (!wanted.has(path)) {
        row.remove();
        this.rows.delete(path);
      }
    }
    const previous = this.previous;
    this.previous = null;
    const ordered = [];
    for (const [path, i] of wanted) {
      let row = this.rows.get(path);
      if (!row) {
        row = (previous && this.reuseRow(previous, this.shown[i])) || this.buildRow(this.shown[i]);
        this.rows.set(path, row);
      }
      const y = `${i * ROW_HEIGHT}px`;
      if (row.style.top !== y) row.style.top = y;
      ordered.push(row);
    }
    if (previous) {
      for (const [path, row] of previous.rows) if (this.rows.get(path) !== row) row.remove();
    }
    // The document order follows the list order (Tab, screen readers); only rows out of
    // place move, and a focused row keeps the focus.
    const focused = document.activeElement;
    let cursor = this.canvas.firstChild;
    for (const row of ordered) {
      if (row === cursor) cursor = cursor.nextSibling;
      else this.canvas.insertBefore(row, cursor);
    }
    if (focused && focused !== document.activeElement && this.canvas.contains(focused)) focused.focus({ preventScroll: true });
  }

  // The row the last refresh drew for this file, when it would come out the same.
  reuseRow(previous, file) {
    const row = previous.rows.get(file.path);
    const before = previous.models.get(file.path);
    if (!row || !before) return null;
    const model = this.modelOf(file);
    if (!sameRow(before, model)) return null;
    this.models.set(file.path, before);
    return row;
  }

  modelOf(file) {
    let model = this.models.get(file.path);
    if (!model) {
      model = { file, content: rowContent(file, this.state.parsedData.get(file.path), this.state) };
      this.models.set(file.path, model);
    }
    return model;
  }

  buildRow(file) {
    const model = this.modelOf(file).content;
    const row = this.rowProto.cloneNode(true);
    row.dataset.path = file.path;
    row.dataset.name = file.name;
    if (model.classes.length) row.classList.add(...model.classes);
    if (model.failure) row.title = `${FAILED}：${model.failure}`;
    if (file.path === this.selectedPath) row.classList.add('selected');
    const visible = this.state.visibleColumns;
    for (const col of COLUMNS) {
      const cell = row.querySelector(`.${col.cellClass}`);
      if (!cell) continue;
      if (!isColumnShown(visible, col)) cell.classList.add('col-hidden');
      if (col.key === 'fileName') {
        const icon = cell.querySelector('.frow-icon');
        icon.classList.add(model.kind.cls);
        icon.textContent = model.kind.label;
        const text = cell.querySelector('.frow-text');
        text.textContent = file.name;
        text.title = file.subDir ? `${file.subDir}/${file.name}` : file.name;
        if (model.findings) {
          const flag = cell.querySelector('.frow-flag');
          flag.classList.remove('hidden');
          flag.title = model.findings;
        }
      } else if (col.key in model.cells) {
        this.fillCell(cell, col.key, model);
      }
    }
    return row;
  }

  fillCell(cell, key, model) {
    const text = model.cells[key];
    if (key === 'type' && (model.typeTag || model.failure)) {
      const tag = document.createElement('span');
      tag.className = model.failure ? FAILED_TAG_CLASS : TYPE_TAG_CLASS;
      tag.textContent = text;
      // A long type is cut off in its narrow column: the whole of it on hover.
      tag.title = text;
      cell.replaceChildren(tag);
    } else {
      cell.textContent = text;
    }
    if (key !== 'type') cell.title = text === '-' ? '' : text;
  }

  showEmptyState(on) {
    if (on && !this.emptyState) {
      this.emptyState = cloneTemplate('empty-template').querySelector('.empty-state');
      this.emptyState
        .querySelector('.empty-import-btn')
        .addEventListener('click', () => this.elements.importBtn?.click());
      this.emptyState
        .querySelector('.empty-mail-btn')
        ?.addEventListener('click', () => this.bus.request(CMD.OPEN_MAIL).catch((err) => console.error(err)));
      this.elements.invoicePage.append(this.emptyState);
    }
    if (this.emptyState) show(this.emptyState, on);
  }

  renderFooterTotals(files) {
    const sums = footerTotals(files, this.state.parsedData);
    const { footerAmount, footerTax, footerTotal } = this.elements;
    for (const [el, sum] of [[footerAmount, sums.amount], [footerTax, sums.tax], [footerTotal, sums.total]]) {
      const text = formatFooter(sum);
      if (el.textContent !== text) {
        el.textContent = text;
        el.title = text;
      }
    }
  }

  // One grid template for head, footer and rows; cells of hidden columns are not displayed.
  applyColumns() {
    const visible = this.state.visibleColumns;
    this.elements.colMain.style.setProperty('--list-grid', gridTemplate(visible));
    for (const parent of [this.elements.listHead, this.elements.listFooter]) {
      for (const cell of parent.children) {
        const col = [...cell.classList].map((c) => HEAD_CLASS.get(c)).find(Boolean);
        if (col) cell.classList.toggle('col-hidden', !isColumnShown(visible, col));
      }
    }
    for (const row of this.rows.values()) {
      for (const col of COLUMNS) {
        row.querySelector(`.${col.cellClass}`)?.classList.toggle('col-hidden', !isColumnShown(visible, col));
      }
    }
  }

  // Focuses and selects the row `step` rows from the file at `path`, scrolling it into view.
  moveTo(path, step) {
    const at = this.shown.findIndex((f) => f.path === path);
    const next = Math.min(this.shown.length - 1, Math.max(0, at + step));
    if (at < 0 || next === at) return;
    const top = next * ROW_HEIGHT;
    const height = this.viewHeight || this.body.clientHeight;
    let scrollTop = this.scrollTop;
    if (top < scrollTop) scrollTop = top;
    else if (top + ROW_HEIGHT > scrollTop + height) scrollTop = top + ROW_HEIGHT - height;
    if (scrollTop !== this.scrollTop) {
      this.body.scrollTop = scrollTop;
      this.scrollTop = scrollTop;
      this.drawWindow(false);
    }
    const target = this.shown[next].path;
    this.select(target);
    this.rows.get(target)?.focus({ preventScroll: true });
  }

  select(path) {
    this.rows.get(this.selectedPath)?.classList.remove('selected');
    this.selectedPath = path || null;
    this.rows.get(this.selectedPath)?.classList.add('selected');
  }
}
