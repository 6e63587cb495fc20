// The custom date range picker and the texts around it. Dates are YYYY-MM-DD texts; a
// month is the text of its first day. Day arithmetic runs in UTC so that no local clock
// change can shift a calendar date.

export const GRID_CELLS = 42;
const DAY_MS = 86400000;

function parse(text) {
  const [y, m, d] = text.split('-').map(Number);
  return { y, m, d };
}

function fromUtc(ms) {
  const t = new Date(ms);
  const mm = String(t.getUTCMonth() + 1).padStart(2, '0');
  const dd = String(t.getUTCDate()).padStart(2, '0');
  return `${String(t.getUTCFullYear()).padStart(4, '0')}-${mm}-${dd}`;
}

// The first day of the month holding `date`.
export const monthOf = (date) => `${date.slice(0, 7)}-01`;

export function shiftMonth(month, delta) {
  const { y, m } = parse(month);
  return fromUtc(Date.UTC(y, m - 1 + delta, 1));
}

// "2024年3月"
export function gridTitle(month) {
  const { y, m } = parse(month);
  return `${y}年${m}月`;
}

// Six weeks from Monday: the previous month's trailing days, the month, then the next
// month's first days. [{ date, day, dim }]
export function monthGrid(month) {
  const { y, m } = parse(month);
  const first = Date.UTC(y, m - 1, 1);
  const lead = (new Date(first).getUTCDay() + 6) % 7; // Monday = 0 … Sunday = 6
  const prefix = month.slice(0, 7);
  const cells = [];
  for (let i = 0; i < GRID_CELLS; i++) {
    const date = fromUtc(first + (i - lead) * DAY_MS);
    cells.push({ date, day: Number(date.slice(8, 10)), dim: date.slice(0, 7) !== prefix });
  }
  return cells;
}

// The draft when the popup opens: the bounds of the state, shown in the month of the
// upper bound, else the lower bound, else today.
export function openDraft(dateFrom, dateTo, today) {
  return {
    month: monthOf(dateTo || dateFrom || today),
    start: dateFrom || null,
    end: dateTo || null,
  };
}

// A day picked in the grid. A first pick (or a pick after a complete range) starts anew;
// a day before the start moves the start; any other day ends the range.
export function pickDay(draft, date) {
  let { start, end } = draft;
  if (!start || end) {
    start = date;
    end = null;
  } else if (date < start) {
    start = date;
  } else {
    end = date;
  }
  const month = monthOf(date) === draft.month ? draft.month : monthOf(date);
  return { month, start, end };
}

export function cellClasses(cell, draft, today) {
  const cls = [];
  if (cell.dim) cls.push('dim');
  if (cell.date === today) cls.push('today');
  if (draft.start && draft.end && draft.start <= cell.date && cell.date <= draft.end) cls.push('in-range');
  if (cell.date === draft.start) cls.push('start');
  if (cell.date === draft.end) cls.push('end');
  return cls;
}

export function previewText({ start, end }) {
  if (start && end) return { text: `${start} ~ ${end}`, has: true };
  if (start) return { text: `${start} 起 · 请选择结束日期`, has: false };
  return { text: '点击选择起始日期', has: false };
}

// The state a draft applies: { dateFilter, dateFrom, dateTo }.
export function applyDraft({ start, end }) {
  const dateFrom = start || '';
  const dateTo = end || '';
  return { dateFilter: dateFrom || dateTo ? 'custom' : 'all', dateFrom, dateTo };
}

// The custom-range trigger's label.
export function triggerLabel(dateFrom, dateTo) {
  if (dateFrom && dateTo) return `${dateFrom} ~ ${dateTo}`;
  if (dateFrom) return `${dateFrom} 起`;
  if (dateTo) return `至 ${dateTo}`;
  return '选择日期范围';
}

// The popup opens under its trigger, moved left just enough to keep 8 px to the
// window's right edge.
export function popupPosition(triggerRect, popupWidth, windowWidth) {
  const width = popupWidth > 0 ? popupWidth : 256;
  return {
    left: Math.min(triggerRect.left, windowWidth - width - 8),
    top: triggerRect.bottom + 6,
  };
}
