// The merged print of the shown invoices: its options, the summary sheet worked out from the
// shown files (rows numbered as the slots are, sums, sums per invoice type, the total in
// capital numerals, the table split over sheets) and the first sheet's preview.
import { amountToChinese } from './amount_words.js';
import { formatFooter } from './money.js';
import { duplicateKey, isNumber, isUsable, toDateKey } from './records.js';

export const PRINT_OPTIONS_KEY = 'ivbk_print_options';
export const DEFAULT_PRINT_OPTIONS = Object.freeze({ perSheet: 2, paper: 'A4', cutLines: true, summary: true, numbers: true });

// Saved options over the defaults; anything unknown or of the wrong kind is dropped.
export function readPrintOptions(text) {
  const options = { ...DEFAULT_PRINT_OPTIONS };
  let saved = null;
  try {
    saved = JSON.parse(text || 'null');
  } catch {
    saved = null;
  }
  if (!saved || typeof saved !== 'object') return options;
  if ([1, 2, 4].includes(saved.perSheet)) options.perSheet = saved.perSheet;
  if (['A4', 'A5'].includes(saved.paper)) options.paper = saved.paper;
  for (const key of ['cutLines', 'summary', 'numbers']) {
    if (typeof saved[key] === 'boolean') options[key] = saved[key];
  }
  return options;
}

// The 备注 of a row: "重复" when the invoice is shown more than once, then the texts of its
// checks' findings (a duplicate elsewhere in the library is said by its own finding).
function remarkOf(repeated, findings) {
  const texts = (Array.isArray(findings) ? findings : [])
    .filter((f) => f && typeof f.text === 'string' && !(repeated && f.code === 'duplicate'))
    .map((f) => f.text);
  return [repeated ? '重复' : '', ...texts].filter(Boolean).join('；');
}

// One row per shown file, numbered in list order as its slots are. A file without a usable
// record shows its name and "未识别"; invoices shown more than once (same code and number)
// are all marked "重复"; a finding of the checks (checks: path → { findings }) is noted too,
// so the finance office sees what is doubtful.
export function summaryRows(files, parsedData, checks = new Map()) {
  const counts = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    const key = isUsable(rec) ? duplicateKey(rec) : '';
    if (key) counts.set(key, (counts.get(key) || 0) + 1);
  }
  return files.map((f, i) => {
    const rec = parsedData.get(f.path);
    const no = String(i + 1);
    if (!isUsable(rec)) return { no, date: '', number: '', seller: String(f.name ?? ''), type: '', total: '', mark: '未识别' };
    const key = duplicateKey(rec);
    return {
      no,
      date: toDateKey(rec.invoiceDate),
      number: String(rec.invoiceNumber || ''),
      seller: String(rec.sellerName || rec.buyerName || ''),
      type: String(rec.invoiceType || ''),
      total: isNumber(rec.totalAmount) ? formatFooter(rec.totalAmount) : '',
      mark: remarkOf(Boolean(key) && counts.get(key) > 1, checks.get(f.path)?.findings),
    };
  });
}

// Sums over the usable records (numbers only, as the footer sums), the sums per invoice type
// in order of first appearance, and the range of the invoice dates.
export function summarySums(files, parsedData) {
  const sums = { count: files.length, amount: 0, tax: 0, total: 0, byType: [], from: '', to: '' };
  const types = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isUsable(rec)) continue;
    if (isNumber(rec.amount)) sums.amount += rec.amount;
    if (isNumber(rec.taxAmount)) sums.tax += rec.taxAmount;
    const total = isNumber(rec.totalAmount) ? rec.totalAmount : 0;
    sums.total += total;
    const type = String(rec.invoiceType || '') || '其他';
    if (!types.has(type)) types.set(type, { type, count: 0, total: 0 });
    const t = types.get(type);
    t.count += 1;
    t.total += total;
    const date = toDateKey(rec.invoiceDate);
    if (/^\d{4}-\d{2}-\d{2}$/.test(date)) {
      if (!sums.from || date < sums.from) sums.from = date;
      if (!sums.to || date > sums.to) sums.to = date;
    }
  }
  sums.byType = [...types.values()];
  return sums;
}

// Table rows per summary sheet: the first sheet also holds the title, the sums and one line
// per invoice type.
export const SUMMARY_ROWS_PER_SHEET = Object.freeze({ A4: { first: 26, next: 40 }, A5: { first: 14, next: 24 } });

export function splitSummaryPages(rows, paper, typeLines = 0) {
  const room = SUMMARY_ROWS_PER_SHEET[paper] || SUMMARY_ROWS_PER_SHEET.A4;
  const first = Math.max(4, room.first - typeLines);
  const pages = [rows.slice(0, first)];
  for (let at = first; at < rows.length; at += room.next) pages.push(rows.slice(at, at + room.next));
  return pages;
}

// The summary as the backend draws it: every value already a text.
export function buildPrintSummary(files, parsedData, paper, checks = new Map()) {
  const sums = summarySums(files, parsedData);
  const rows = summaryRows(files, parsedData, checks);
  return {
    dateRange: sums.from ? `${sums.from} 至 ${sums.to}` : '-',
    count: String(sums.count),
    amount: formatFooter(sums.amount),
    tax: formatFooter(sums.tax),
    total: formatFooter(sums.total),
    totalWords: amountToChinese(Math.round(sums.total * 100) / 100),
    byType: sums.byType.map((t) => ({ type: t.type, count: String(t.count), total: formatFooter(t.total) })),
    pages: splitSummaryPages(rows, paper, sums.byType.length),
  };
}

// The first invoice sheet as the preview draws it: its shape, its slots (the first files'
// numbers and names) and its cut lines.
export function previewSheet(files, parsedData, options) {
  const landscape = options.perSheet === 4;
  const slots = files.slice(0, options.perSheet).map((f, i) => {
    const rec = parsedData.get(f.path);
    const number = isUsable(rec) && rec.invoiceNumber ? String(rec.invoiceNumber) : '';
    return { label: options.numbers ? String(i + 1) : '', name: String(f.name ?? ''), number };
  });
  return {
    landscape,
    paper: options.paper,
    perSheet: options.perSheet,
    slots,
    cutLines: options.cutLines && options.perSheet > 1,
    summaryFirst: options.summary,
  };
}
