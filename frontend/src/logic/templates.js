// Names and folder paths built from invoice fields: the field lists of the rename and
// organize dialogs, filling a template, cleaning a name, the previews and the requests.
import { isComplete, isNumber, isUsable, tripText } from './records.js';

// Rename dialog fields, in the order they are listed.
export const RENAME_FIELDS = Object.freeze([
  { label: '发票号码', token: '{invoiceNumber}' },
  { label: '开票日期', token: '{invoiceDate}' },
  { label: '销售方名称', token: '{sellerName}' },
  { label: '发票类型', token: '{invoiceType}' },
  { label: '发票代码', token: '{invoiceCode}' },
  { label: '价税合计', token: '{totalAmount}' },
  { label: '金额（不含税）', token: '{amount}' },
  { label: '税额', token: '{taxAmount}' },
  { label: '购买方名称', token: '{buyerName}' },
  { label: '销售方税号', token: '{sellerTaxId}' },
  { label: '购买方税号', token: '{buyerTaxId}' },
  { label: '开票人', token: '{issuer}' },
  { label: '乘车人', token: '{passengerName}' },
  { label: '车次/航班', token: '{tripNumber}' },
  { label: '行程', token: '{trip}' },
  { label: '出行日期', token: '{travelDate}' },
  { label: '文件扩展名', token: '{fileExt}' },
  { label: '原文件名', token: '{originalName}' },
]);

// Organize dialog fields: one folder level per item.
export const ORGANIZE_FIELDS = Object.freeze([
  { label: '年份', token: '{year}' },
  { label: '月份', token: '{month}' },
  { label: '年月', token: '{yearMonth}' },
  { label: '发票类型', token: '{invoiceType}' },
  { label: '销售方名称', token: '{sellerName}' },
  { label: '购买方名称', token: '{buyerName}' },
  { label: '发票号码', token: '{invoiceNumber}' },
  { label: '发票代码', token: '{invoiceCode}' },
  { label: '销售方税号', token: '{sellerTaxId}' },
  { label: '购买方税号', token: '{buyerTaxId}' },
  { label: '开票人', token: '{issuer}' },
  { label: '乘车人', token: '{passengerName}' },
  { label: '车次/航班', token: '{tripNumber}' },
  { label: '行程', token: '{trip}' },
  { label: '出行日期', token: '{travelDate}' },
  { label: '价税合计', token: '{totalAmount}' },
  { label: '金额（不含税）', token: '{amount}' },
  { label: '税额', token: '{taxAmount}' },
]);

const text = (v) => (v === null || v === undefined ? '' : String(v));
const money = (v) => (isNumber(v) ? v.toFixed(2) : '');

// A file name without its last extension ("a.b.pdf" → "a.b").
function withoutExtension(name) {
  const n = text(name);
  const dot = n.lastIndexOf('.');
  return dot < 0 ? n : n.slice(0, dot);
}

// Placeholders in the order they are filled: a value that happens to contain a later
// placeholder's text is filled again by it, which is why the order is fixed.
const PLACEHOLDERS = [
  ['{originalName}', (r) => withoutExtension(r.fileName)],
  ['{invoiceNumber}', (r) => text(r.invoiceNumber)],
  ['{invoiceCode}', (r) => text(r.invoiceCode)],
  ['{invoiceDate}', (r) => text(r.invoiceDate)],
  ['{year}', (r) => text(r.invoiceDate).slice(0, 4)],
  ['{month}', (r) => text(r.invoiceDate).slice(5, 7)],
  ['{yearMonth}', (r) => {
    const d = text(r.invoiceDate);
    return d ? `${d.slice(0, 4)}年${d.slice(5, 7)}月` : '';
  }],
  ['{invoiceType}', (r) => text(r.invoiceType)],
  ['{sellerName}', (r) => text(r.sellerName)],
  ['{sellerTaxId}', (r) => text(r.sellerTaxId)],
  ['{buyerName}', (r) => text(r.buyerName)],
  ['{buyerTaxId}', (r) => text(r.buyerTaxId)],
  ['{totalAmount}', (r) => money(r.totalAmount)],
  ['{amount}', (r) => money(r.amount)],
  ['{taxAmount}', (r) => money(r.taxAmount)],
  ['{issuer}', (r) => text(r.issuer)],
  ['{passengerName}', (r) => text(r.passengerName)],
  // Several flights are joined by "/", which would open a folder level of its own.
  ['{tripNumber}', (r) => text(r.tripNumber).replaceAll('/', '-')],
  ['{trip}', (r) => tripText(r).replaceAll('/', '-')],
  ['{travelDate}', (r) => text(r.travelDate)],
  ['{fileExt}', (r) => text(r.fileExt)],
];

// Every occurrence of every placeholder replaced by the record's value. Values are joined
// in literally: String.replace would read "$&" or "$'" in a seller name as patterns.
export function fillTemplate(template, record) {
  const rec = record || {};
  let out = text(template);
  for (const [placeholder, value] of PLACEHOLDERS) {
    if (out.includes(placeholder)) out = out.split(placeholder).join(value(rec));
  }
  return out;
}

// One file name or one folder level: characters no file system accepts and white space
// become "_", runs of "_" collapse, "_" is trimmed from both ends; nothing left gives "_".
export function sanitizeName(value) {
  const out = text(value)
    .replace(/[<>:"/\\|?*\u0000-\u001f]/g, '_')
    .replace(/\s+/g, '_')
    .replace(/_+/g, '_')
    .replace(/^_+|_+$/g, '');
  return out || '_';
}

// A folder level "." or ".." would stay where it is or climb out of the library, so it
// counts as a level with nothing in it.
function folderLevel(value) {
  const name = sanitizeName(value);
  return name === '.' || name === '..' ? '_' : name;
}

// The folder path of a record: the filled template split at "/", every level cleaned.
// A value that itself holds "/" therefore opens further levels.
export function folderPath(template, record) {
  return fillTemplate(template, record).split('/').map(folderLevel).join('/');
}

export const isBlank = (template) => text(template).trim() === '';

// Every non-blank piece of the template fills to something non-blank for this record.
export function allFilled(template, separator, record) {
  return text(template)
    .split(separator)
    .filter((piece) => piece.trim() !== '')
    .every((piece) => fillTemplate(piece, record).trim() !== '');
}

// Every file with a usable record, in list order; filters do not narrow it.
export function templateCandidates(files, parsedData) {
  return (files || []).filter((f) => isUsable(parsedData.get(f.path)));
}

export const PREVIEW_LIMIT = 10;

export const moreLine = (count) => (count > PREVIEW_LIMIT ? `...还有 ${count - PREVIEW_LIMIT} 项` : '');

const KINDS = {
  rename: { separator: '_', missing: '⚠ 未识别（部分字段缺失，无法生成文件名）' },
  organize: { separator: '/', missing: '⚠ 未识别（部分字段缺失，无法生成子目录）' },
};

// The preview of the first ten candidates.
// entries: { name, target, status } with status "ok" (target is the new name with its
// extension, or the folder path), "blank" (nothing chosen yet) or "missing" (the text to
// show is `missingText`), or "skip" (every chosen field is empty: the batch leaves the
// file alone; `missingText` says so); an organize entry may carry `duplicate` (its target file was
// already met). `repeat`: a new name was met twice (rename). `canExecute`: a target shown.
export function buildPreview(kind, template, candidates, parsedData) {
  const { separator, missing } = KINDS[kind];
  const blank = isBlank(template);
  const seen = new Set();
  let repeat = false;
  let canExecute = false;
  const entries = candidates.slice(0, PREVIEW_LIMIT).map((file) => {
    const rec = parsedData.get(file.path);
    if (!allFilled(template, separator, rec) && !isComplete(rec)) {
      return { name: file.name, status: 'missing', missingText: missing };
    }
    if (blank) return { name: file.name, status: 'blank' };
    canExecute = true;
    if (kind === 'rename') {
      const name = sanitizeName(fillTemplate(template, rec));
      if (name === '_') return { name: file.name, status: 'skip', missingText: SKIP_EMPTY };
      const target = name + text(file.extension);
      if (seen.has(target)) repeat = true;
      seen.add(target);
      return { name: file.name, status: 'ok', target };
    }
    const target = folderPath(template, rec);
    const key = `${target}/${file.name}`;
    const duplicate = seen.has(key);
    seen.add(key);
    return { name: file.name, status: 'ok', target, duplicate };
  });
  return { entries, more: moreLine(candidates.length), repeat, canExecute };
}

export const SKIP_EMPTY = '跳过（所选字段为空）';

// The folder a file lies in, as a key of the names it holds.
const folderKey = (file) => text(file.subDir);

// The rename requests of a batch: { requests, skipped }. A name that fills to nothing
// skips the file (skipped: [{ file, reason }]). A file whose name comes out as the one it
// has keeps it (a request that moves nothing); a name another file of its folder holds
// now, or one this batch already gave, gets "(2)", "(3)", ... The renames run one after
// another, so no file is ever asked for a name another file still holds. `files` are
// every file of the library (their names are held too), the candidates by default.
export function planRename(template, candidates, parsedData, files = candidates) {
  const requests = [];
  const skipped = [];
  if (isBlank(template)) return { requests, skipped };
  const held = new Map(); // folder/name → path of the file holding it
  for (const f of files || []) held.set(`${folderKey(f)}/${text(f.name)}`, f.path);
  const given = new Set();
  for (const file of candidates) {
    const name = sanitizeName(fillTemplate(template, parsedData.get(file.path)));
    if (!name || name === '_') {
      skipped.push({ file, reason: SKIP_EMPTY });
      continue;
    }
    const ext = text(file.extension);
    const dir = folderKey(file);
    const free = (candidate) => {
      const key = `${dir}/${candidate}${ext}`;
      if (given.has(key)) return false;
      const holder = held.get(key);
      return !holder || holder === file.path;
    };
    let unique = name;
    for (let n = 2; !free(unique); n += 1) unique = `${name}(${n})`;
    given.add(`${dir}/${unique}${ext}`);
    requests.push({ oldPath: file.path, newName: unique });
  }
  return { requests, skipped };
}

// The organize requests of a batch: a second file bound for the same folder under the
// same name is skipped instead of failing on disk.
export function planOrganize(template, candidates, parsedData, baseDir) {
  const requests = [];
  const skipped = [];
  if (isBlank(template)) return { requests, skipped };
  const taken = new Set();
  for (const file of candidates) {
    const subDir = folderPath(template, parsedData.get(file.path));
    const key = `${subDir}/${file.name}`;
    if (taken.has(key)) {
      skipped.push(file);
      continue;
    }
    taken.add(key);
    requests.push({ oldPath: file.path, subDir, baseDir });
  }
  return { requests, skipped };
}

// The selection restored at opening: the remembered built-in tokens in list order, then
// every remembered custom text once. { fields, customs }; the selection is both in turn.
export function restoredSelection(fields, rememberedFields, rememberedCustoms) {
  const remembered = new Set(rememberedFields || []);
  return {
    fields: fields.map((f) => f.token).filter((t) => remembered.has(t)),
    customs: [...new Set(rememberedCustoms || [])],
  };
}

// The last path component, after the last "/" or "\".
export const baseName = (path) => text(path).split(/[/\\]/).pop();

// "共 N 项，成功 S 项" and, when there are any, "，失败 F 项" and "，跳过 K 项"; N counts
// the skipped files too.
export function resultSummary(results, skipped = 0) {
  const failures = results.filter((r) => r.error).length;
  const failed = failures ? `，失败 ${failures} 项` : '';
  const passed = skipped ? `，跳过 ${skipped} 项` : '';
  return `共 ${results.length + skipped} 项，成功 ${results.length - failures} 项${failed}${passed}`;
}

// What a result row says after the old name: the error, "名称未变" for a file left as it
// was, else the new name (a rename) or its path under the library (an organize).
export function resultDetail(kind, row, libraryDir) {
  if (row.error) return row.error;
  if (kind === 'rename') return row.newPath === row.oldPath ? '名称未变' : baseName(row.newPath);
  const root = text(libraryDir).replace(/[/\\]+$/, '');
  const path = text(row.newPath);
  if (root && (path.startsWith(`${root}/`) || path.startsWith(`${root}\\`))) return path.slice(root.length + 1).replace(/\\/g, '/');
  return baseName(path);
}
