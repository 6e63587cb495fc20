// The statistics strip: sums by invoice type, and the chart of totals over time
// (granularity, buckets, labels, axis ticks, label rotation). Pure functions over the
// shown files and their records.
import { formatChart } from './money.js';
import { isNumber, isUsable, toDateKey } from './records.js';

export const GRANULARITIES = Object.freeze(['year', 'month', 'day']);

// Per invoice type, in order of first occurrence: { type, count, total }. Files without a
// usable record or without a type are left out, so they count in neither metric.
export function typeGroups(files, parsedData) {
  const groups = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isUsable(rec) || !rec.invoiceType) continue;
    let g = groups.get(rec.invoiceType);
    if (!g) groups.set(rec.invoiceType, (g = { type: rec.invoiceType, count: 0, total: 0 }));
    g.count += 1;
    if (isNumber(rec.totalAmount)) g.total += rec.totalAmount;
  }
  return [...groups.values()];
}

// The two metrics: the sum of the type totals and of the type counts.
export function metrics(groups) {
  let amount = 0;
  let count = 0;
  for (const g of groups) {
    amount += g.total;
    count += g.count;
  }
  return { amount, count };
}

// Fill of a bar as a whole percentage of the largest value; nothing when the largest is
// not positive (all zero or negative sums) or the value itself is not positive.
export function fillPercent(value, largest) {
  if (!(largest > 0) || !(value > 0)) return 0;
  return Math.round((value / largest) * 100);
}

// { key: YYYY-MM-DD, total } for every shown file with a usable record and a date.
export function chartPoints(files, parsedData) {
  const points = [];
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isUsable(rec) || !rec.invoiceDate) continue;
    const key = toDateKey(rec.invoiceDate);
    if (!key) continue;
    points.push({ key, total: isNumber(rec.totalAmount) ? rec.totalAmount : 0 });
  }
  return points;
}

// `files` is replaced, never changed in place, when the listing, a sort or a deletion
// changes it. A version number stands for it in the signature: it moves on when a new
// list differs from the one before, entry by entry as JSON shows them, and stays when an
// equal list (the same order after a sort, say) replaces it. The text of a whole library
// would otherwise be built at every drawing of the chart.
export class FilesVersion {
  #files = null;
  #version = 0;

  of(files) {
    if (files !== this.#files) {
      if (!this.#files || !sameFiles(this.#files, files)) this.#version += 1;
      this.#files = files;
    }
    return this.#version;
  }
}

function sameFiles(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i] !== b[i] && JSON.stringify(a[i]) !== JSON.stringify(b[i])) return false;
  }
  return true;
}

// The filters a chosen granularity belongs to; `filesVersion` stands for `files`
// (FilesVersion).
export function granularitySignature(state, filesVersion) {
  return JSON.stringify([
    filesVersion,
    state.filter, state.searchField, state.searchQuery, state.dateFilter, state.dateFrom, state.dateTo,
    state.folderFilter, state.sellerFilter, state.buyerFilter, state.typeFilter,
  ]);
}

// A user's choice holds while the signature stays; any other change returns to "auto".
// Returns the state to keep: { chartGranularity, granularitySig }.
export function nextGranularityState(chosen, previousSig, sig) {
  const keep = chosen === 'auto' || sig === previousSig;
  return { chartGranularity: keep ? chosen : 'auto', granularitySig: sig };
}

// Year, month and day are characters 1-4, 6-7 and 9-10 of the date key.
const yearOf = (key) => key.slice(0, 4);
const monthOf = (key) => `${key.slice(0, 4)}-${key.slice(5, 7)}`;
const BUCKET_KEY = {
  year: yearOf,
  month: monthOf,
  day: (key) => `${monthOf(key)}-${key.slice(8, 10)}`,
};

// How the points spread: over more than one year, more than one month, or one month.
export function spread(points) {
  let singleYear = true;
  let singleMonth = true;
  const first = points[0]?.key || '';
  for (const p of points) {
    if (yearOf(p.key) !== yearOf(first)) {
      singleYear = false;
      singleMonth = false;
      break;
    }
    if (monthOf(p.key) !== monthOf(first)) singleMonth = false;
  }
  return { singleYear, singleMonth };
}

export function effectiveGranularity(chosen, points) {
  if (GRANULARITIES.includes(chosen)) return chosen;
  const { singleYear, singleMonth } = spread(points);
  if (!singleYear) return 'year';
  return singleMonth ? 'day' : 'month';
}

// Sums per bucket key (YYYY, YYYY-MM or YYYY-MM-DD), ordered by key ascending.
export function buckets(points, granularity) {
  const keyOf = BUCKET_KEY[granularity] || BUCKET_KEY.day;
  const sums = new Map();
  for (const p of points) {
    const key = keyOf(p.key);
    sums.set(key, (sums.get(key) || 0) + p.total);
  }
  return [...sums].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([key, total]) => ({ key, total }));
}

// "2024" → 2024, "03" → 3; a part that is not a number stays as written.
const num = (text) => (/^\d+$/.test(text) ? String(Number(text)) : text);

export function bucketLabel(key, granularity, { singleYear, singleMonth }) {
  const [y, m = '', d = ''] = key.split('-');
  if (granularity === 'year') return `${y}年`;
  if (granularity === 'month') return singleYear ? `${num(m)}月` : `${y}/${num(m)}`;
  if (singleMonth) return `${num(d)}日`;
  if (singleYear) return `${num(m)}/${num(d)}`;
  return `${y}/${num(m)}/${num(d)}`;
}

// Five axis values from the bottom up; the top is the largest bucket, at least 1.
export function scaleTop(bucketList) {
  let top = 1;
  for (const b of bucketList) if (b.total > top) top = b.total;
  return top;
}

export function axisTicks(top) {
  return [0, 1, 2, 3, 4].map((i) => Math.round((top * i) / 4));
}

// Estimated label width: 10 px per CJK ideograph, 6 px per other character.
export function labelWidth(text) {
  let w = 0;
  for (const ch of String(text)) {
    const c = ch.codePointAt(0);
    w += c >= 0x4e00 && c <= 0x9fa5 ? 10 : 6;
  }
  return w;
}

// 62 px of the chart's width belong to the axis and the paddings.
export function shouldRotateLabels(chartWidth, labels) {
  if (!labels.length) return false;
  let widest = 0;
  for (const l of labels) widest = Math.max(widest, labelWidth(l));
  return (chartWidth - 62) / labels.length < widest + 6;
}

// Everything the chart draws, from the points and the effective granularity.
export function chartModel(points, granularity) {
  const list = buckets(points, granularity);
  const shape = spread(points);
  const top = scaleTop(list);
  return {
    granularity,
    ticks: axisTicks(top).map(formatChart),
    bars: list.map((b) => ({
      key: b.key,
      total: b.total,
      label: bucketLabel(b.key, granularity, shape),
      value: `¥${formatChart(b.total)}`,
      percent: fillPercent(b.total, top),
    })),
  };
}

export const MIN_COLUMN = 28;

// The columns a sideways-scrolling chart needs in the page: those in view and `overscan`
// on either side, as [first, end). When every column fits, all of them (they then share
// the width); otherwise each is exactly MIN_COLUMN wide, starting `pad` px in.
export function barWindow(count, viewWidth, scrollLeft, { pad = 0, overscan = 12 } = {}) {
  if (count * MIN_COLUMN <= viewWidth - pad) return { first: 0, end: count, fits: true };
  const first = Math.max(0, Math.floor((scrollLeft - pad) / MIN_COLUMN) - overscan);
  const end = Math.min(count, Math.ceil((scrollLeft + viewWidth - pad) / MIN_COLUMN) + overscan);
  return { first: Math.min(first, end), end, fits: false };
}

// Whether two results of typeGroups draw the same type list.
export function sameTypeGroups(a, b) {
  return a.length === b.length && a.every((g, i) => g.type === b[i].type && g.count === b[i].count && g.total === b[i].total);
}

// Whether two results of chartModel draw the same chart.
export function sameChart(a, b) {
  return (
    a.granularity === b.granularity &&
    a.ticks.length === b.ticks.length &&
    a.ticks.every((t, i) => t === b.ticks[i]) &&
    a.bars.length === b.bars.length &&
    a.bars.every((bar, i) => {
      const o = b.bars[i];
      return bar.key === o.key && bar.label === o.label && bar.value === o.value && bar.percent === o.percent;
    })
  );
}
