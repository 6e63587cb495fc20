// The custom date range popup: a month grid on which a range is picked as a draft, applied
// to the date filter by "确定" and discarded by any other way of closing.
import { el, setText, show } from '../core/dom.js';
import { CMD, EV } from '../core/events.js';
import { formatDate } from '../logic/dates.js';
import {
  GRID_CELLS, applyDraft, cellClasses, gridTitle, monthGrid, openDraft, pickDay, popupPosition,
  previewText, shiftMonth,
} from '../logic/picker.js';

export class DateRangeView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
    this.draft = null;
    this.cells = [];
    this.within = null;
    this.onOutsideClick = (e) => {
      const t = e.target;
      if (elements.dateRangePopup?.contains(t) || this.within?.contains(t)) return;
      this.close();
    };
    this.onKey = (e) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      this.close();
    };

    ctx.bus.handle(CMD.TOGGLE_DATE_POPUP, ({ anchor, within } = {}) => {
      if (this.isOpen()) this.close();
      else this.open(anchor, within);
    });
    ctx.bus.handle(CMD.CLOSE_DATE_POPUP, () => this.close());

    elements.drpGrid?.addEventListener('click', (e) => {
      const cell = e.target.closest('.drp-day');
      if (!cell || !this.draft) return;
      this.draft = pickDay(this.draft, cell.dataset.date);
      this.draw();
    });
    elements.drpPrevBtn?.addEventListener('click', () => this.moveMonth(-1));
    elements.drpNextBtn?.addEventListener('click', () => this.moveMonth(1));
    elements.drpClearBtn?.addEventListener('click', () => {
      if (!this.draft) return;
      this.draft = { ...this.draft, start: null, end: null };
      this.draw();
    });
    elements.drpApplyBtn?.addEventListener('click', () => this.apply());
  }

  isOpen() {
    return Boolean(this.elements.dateRangePopup) && !this.elements.dateRangePopup.classList.contains('hidden');
  }

  open(anchor, within) {
    const popup = this.elements.dateRangePopup;
    if (!popup) return;
    const { state } = this.ctx;
    this.draft = openDraft(state.dateFrom, state.dateTo, formatDate(new Date()));
    this.within = within || null;
    this.draw();
    show(popup, true);
    if (anchor) {
      const { left, top } = popupPosition(anchor.getBoundingClientRect(), popup.offsetWidth, window.innerWidth);
      popup.style.left = `${left}px`;
      popup.style.top = `${top}px`;
    }
    document.addEventListener('click', this.onOutsideClick, true);
    document.addEventListener('keydown', this.onKey);
    this.ctx.bus.dispatch(EV.DATE_POPUP_SHOWN, { open: true });
  }

  // Closing without "确定" drops the draft; the next opening starts from the state again.
  close() {
    if (!this.isOpen()) return;
    show(this.elements.dateRangePopup, false);
    this.draft = null;
    document.removeEventListener('click', this.onOutsideClick, true);
    document.removeEventListener('keydown', this.onKey);
    this.ctx.bus.dispatch(EV.DATE_POPUP_SHOWN, { open: false });
  }

  apply() {
    if (!this.draft) return;
    this.ctx.store.update(applyDraft(this.draft));
    this.close();
  }

  moveMonth(delta) {
    if (!this.draft) return;
    this.draft = { ...this.draft, month: shiftMonth(this.draft.month, delta) };
    this.draw();
  }

  // The 42 day buttons are made once and reused, so a click on a day never lands on a
  // button that the redraw has just taken out of the page.
  draw() {
    const { drpGrid, drpTitle, drpPreview } = this.elements;
    const draft = this.draft;
    if (!drpGrid || !draft) return;
    if (!this.cells.length) {
      for (let i = 0; i < GRID_CELLS; i++) this.cells.push(el('button', { class: 'drp-day', type: 'button' }));
      drpGrid.replaceChildren(...this.cells);
    }
    const today = formatDate(new Date());
    monthGrid(draft.month).forEach((cell, i) => {
      const btn = this.cells[i];
      btn.dataset.date = cell.date;
      btn.textContent = String(cell.day);
      btn.className = ['drp-day', ...cellClasses(cell, draft, today)].join(' ');
    });
    setText(drpTitle, gridTitle(draft.month));
    const { text, has } = previewText(draft);
    setText(drpPreview, text);
    drpPreview?.classList.toggle('has', has);
  }
}
