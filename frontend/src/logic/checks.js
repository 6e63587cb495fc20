// The offline checks of the stored invoices and the user's verification result, as the
// backend answers them (GetInvoiceChecks): path → { findings: [{ code, text }],
// verifyStatus, verifyTime, verifyMessage }, for the files that have either.
import { isUsable, toDateKey } from './records.js';

export const VERIFY_STATUS_LABELS = Object.freeze({
  verified: '已查验',
  failed: '查验异常',
  unverified: '未查验',
});

// The answer as a Map; anything unreadable gives an empty one.
export function checksMap(answer) {
  const out = new Map();
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return out;
  for (const [path, entry] of Object.entries(answer)) {
    if (!entry || typeof entry !== 'object') continue;
    out.set(path, {
      findings: Array.isArray(entry.findings) ? entry.findings.filter((f) => f && typeof f.text === 'string') : [],
      verifyStatus: VERIFY_STATUS_LABELS[entry.verifyStatus] ? entry.verifyStatus : 'unverified',
      verifyTime: typeof entry.verifyTime === 'string' ? entry.verifyTime : '',
      verifyMessage: typeof entry.verifyMessage === 'string' ? entry.verifyMessage : '',
    });
  }
  return out;
}

// The findings of a file with a usable record ([] for every other file).
export function findingsOf(checks, path, rec) {
  if (!isUsable(rec)) return [];
  const entry = checks && checks.get(path);
  return entry ? entry.findings : [];
}

export const isFlagged = (checks, path, rec) => findingsOf(checks, path, rec).length > 0;

// "已查验", "查验异常" or "未查验" for a file with a usable record; "" for any other.
export function verifyLabel(checks, path, rec) {
  if (!isUsable(rec)) return '';
  const entry = checks && checks.get(path);
  return VERIFY_STATUS_LABELS[entry ? entry.verifyStatus : 'unverified'];
}

// What "去查验" puts on the clipboard: the fields the verification site asks for, one a
// line. Fully digital invoices (no code) are checked with their total; the older ones with
// the amount before tax, or with the last six characters of their check code.
export function verifyClipboardText(rec) {
  if (!rec) return '';
  const lines = [];
  const date = toDateKey(rec.invoiceDate).replaceAll('-', '');
  const money = (v) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) : '');
  if (rec.invoiceCode) lines.push(`发票代码: ${rec.invoiceCode}`);
  if (rec.invoiceNumber) lines.push(`发票号码: ${rec.invoiceNumber}`);
  if (date) lines.push(`开票日期: ${date}`);
  if (!rec.invoiceCode) {
    if (money(rec.totalAmount)) lines.push(`价税合计: ${money(rec.totalAmount)}`);
  } else {
    if (money(rec.amount)) lines.push(`开具金额(不含税): ${money(rec.amount)}`);
    const check = String(rec.qrCheckCode || '');
    if (check) lines.push(`校验码后6位: ${check.slice(-6)}`);
  }
  return lines.join('\n');
}
