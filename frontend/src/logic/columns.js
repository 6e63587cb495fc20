// The list's columns and what the list shows: the column table, the grid template of the
// shown columns, the cells and state classes of a row, the footer sums and the segment
// counters.
import { findingsOf, isFlagged, verifyLabel } from './checks.js';
import { formatCell } from './money.js';
import {
  fileKind, hasDuplicateKey, isComplete, isDuplicate, isUsable, isNumber, toDateKey, tripText,
} from './records.js';

// In display order. `actions` is not in the column menu and is always shown.
export const COLUMNS = Object.freeze([
  { key: 'fileName', label: '文件名', headClass: 'col-filename', cellClass: 'file-row-file', track: 'minmax(100px, 2.5fr)' },
  { key: 'seller', label: '销售方', headClass: 'col-seller', cellClass: 'file-row-seller', track: 'minmax(70px, 1.5fr)' },
  { key: 'type', label: '发票类型', headClass: 'col-invoice-type', cellClass: 'file-row-type', track: 'minmax(48px, 0.7fr)' },
  { key: 'number', label: '发票号码', headClass: 'col-invoice-number', cellClass: 'file-row-number', track: 'minmax(64px, 1fr)' },
  { key: 'date', label: '开票时间', headClass: 'col-invoice-date', cellClass: 'file-row-date', track: 'minmax(68px, 0.8fr)' },
  { key: 'amount', label: '金额（不含税）', headClass: 'col-amount', cellClass: 'file-row-amount', track: 'minmax(50px, 0.6fr)' },
  { key: 'tax', label: '税额', headClass: 'col-tax', cellClass: 'file-row-tax', track: 'minmax(50px, 0.6fr)' },
  { key: 'project', label: '项目名称', headClass: 'col-project', cellClass: 'file-row-project', track: 'minmax(70px, 1.2fr)' },
  { key: 'remarks', label: '备注', headClass: 'col-remarks', cellClass: 'file-row-remarks', track: 'minmax(60px, 1fr)' },
  { key: 'verify', label: '查验状态', headClass: 'col-verify', cellClass: 'file-row-verify', track: 'minmax(60px, 0.7fr)' },
  { key: 'trip', label: '行程', headClass: 'col-trip', cellClass: 'file-row-trip', track: 'minmax(80px, 1.2fr)' },
  { key: 'total', label: '合计', headClass: 'col-total', cellClass: 'file-row-total', track: 'minmax(56px, 0.7fr)' },
  { key: 'actions', label: '操作', headClass: 'col-actions', cellClass: 'file-row-actions', track: '64px', always: true },
]);

export const isColumnShown = (visible, col) => col.always || Boolean(visible && visible[col.key]);

// One grid template for the head, the footer and every row: the tracks of the shown columns.
export function gridTemplate(visible) {
  return COLUMNS.filter((c) => isColumnShown(visible, c)).map((c) => c.track).join(' ');
}

const orDash = (v) => (v === null || v === undefined || v === '' ? '-' : String(v));

export const FAILED = '识别失败';

// What the row of one file shows: { classes, kind, cells, typeTag, findings, failure }.
// `cells` maps a column key to its text; `typeTag` says whether the type cell holds the
// tag; `findings` is the text of the row's mark (its findings one a line, "" for none);
// `failure` is the reason a recognition failed ("" otherwise). `state` supplies
// isParsing, duplicateNumbers, duplicateFirstPaths and checks.
export function rowContent(file, rec, state) {
  const classes = [];
  const cells = {
    seller: '-', type: '-', number: '-', date: '-', amount: '-', tax: '-', project: '-', remarks: '-', verify: '-', trip: '-',
    total: '-',
  };
  let findings = '';
  let typeTag = false;
  let failure = '';
  if (isUsable(rec)) {
    // A ticket has no seller: its trip says what it was for.
    const trip = tripText(rec);
    cells.seller = rec.sellerName || trip || rec.buyerName || '-';
    cells.trip = trip || '-';
    if (rec.invoiceType) {
      cells.type = String(rec.invoiceType);
      typeTag = true;
    }
    cells.number = orDash(rec.invoiceNumber);
    cells.date = toDateKey(rec.invoiceDate) || '-';
    cells.amount = formatCell(rec.amount);
    cells.tax = formatCell(rec.taxAmount);
    cells.total = formatCell(rec.totalAmount);
    cells.project = orDash(rec.projectName);
    cells.remarks = orDash(rec.remarks);
    cells.verify = verifyLabel(state.checks, file.path, rec);
    findings = findingsOf(state.checks, file.path, rec).map((f) => f.text).join('\n');
    if (findings) classes.push('has-findings');
    if (!isComplete(rec)) classes.push('is-unrecognized');
    if (isDuplicate(rec, state.duplicateNumbers)) {
      classes.push('is-duplicate', state.duplicateFirstPaths.has(file.path) ? 'dup-first' : 'dup-repeat');
    }
  } else if (rec) {
    // Recognition failed: said as such, with its reason for the row's tooltip.
    cells.type = FAILED;
    classes.push('is-unrecognized', 'is-failed');
    failure = String(rec.parseError);
  } else {
    cells.seller = '⋯';
    cells.number = '待解析';
    classes.push(state.isParsing ? 'is-parsing' : 'is-pending');
  }
  return { classes, kind: fileKind(file.extension), cells, typeTag, findings, failure };
}

// Footer sums over the usable records of `files`; values that are not numbers are left out.
export function footerTotals(files, parsedData) {
  let amount = 0;
  let tax = 0;
  let total = 0;
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isUsable(rec)) continue;
    if (isNumber(rec.amount)) amount += rec.amount;
    if (isNumber(rec.taxAmount)) tax += rec.taxAmount;
    if (isNumber(rec.totalAmount)) total += rec.totalAmount;
  }
  return { amount, tax, total };
}

// The segment counters over the shown files: all of them, the complete ones among the
// duplicates, and the unrecognised ones.
export function listCounters(files, parsedData, duplicateNumbers) {
  let duplicates = 0;
  let unrecognized = 0;
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isComplete(rec)) unrecognized += 1;
    else if (hasDuplicateKey(rec, duplicateNumbers)) duplicates += 1;
  }
  return { all: files.length, duplicates, unrecognized };
}

// The "异常" counter: the shown files with at least one finding.
export function flaggedCount(files, parsedData, checks) {
  if (!checks || !checks.size) return 0;
  let n = 0;
  for (const f of files) if (isFlagged(checks, f.path, parsedData.get(f.path))) n += 1;
  return n;
}

// Whether a row drawn for `before` (a file and its rowContent) shows exactly what one
// drawn for `after` would: a refresh keeps such a row instead of building it again.
export function sameRow(before, after) {
  const a = before.content;
  const b = after.content;
  if (before.file !== after.file) {
    const f = before.file;
    const g = after.file;
    if (f.name !== g.name || (f.subDir || '') !== (g.subDir || '') || f.extension !== g.extension) return false;
  }
  if (a.typeTag !== b.typeTag || a.findings !== b.findings || a.failure !== b.failure || a.kind.label !== b.kind.label || a.kind.cls !== b.kind.cls) return false;
  if (a.classes.length !== b.classes.length || a.classes.some((c, i) => c !== b.classes[i])) return false;
  for (const key of Object.keys(b.cells)) if (a.cells[key] !== b.cells[key]) return false;
  return true;
}
