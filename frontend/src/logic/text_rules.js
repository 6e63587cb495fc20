// Three key fields read from the text of a PDF when its QR code could not be read. Each
// rule answers only when the text is unambiguous.

// Blanks as the text layer has them; full-width spaces are not meant here.
const BLANK = '[\\t\\n\\v\\f\\r ]*';

// The 20-digit number of a fully digital invoice: exactly one distinct run of exactly 20
// digits, or nothing.
export function numberFromText(text) {
  const runs = new Set(String(text).match(/(?<!\d)\d{20}(?!\d)/g) || []);
  return runs.size === 1 ? [...runs][0] : '';
}

// "2024年3月5日" (blanks allowed around 年 and 月 and before 日) as "2024-03-05"; impossible
// months and days are dropped; exactly one distinct date, or nothing.
export function dateFromText(text) {
  const re = new RegExp(`(\\d{4})${BLANK}年${BLANK}(\\d{1,2})${BLANK}月${BLANK}(\\d{1,2})${BLANK}日`, 'g');
  const dates = new Set();
  for (const [, y, m, d] of String(text).matchAll(re)) {
    const month = Number(m);
    const day = Number(d);
    if (month < 1 || month > 12 || day < 1 || day > 31) continue;
    dates.add(`${y}-${m.padStart(2, '0')}-${d.padStart(2, '0')}`);
  }
  return dates.size === 1 ? [...dates][0] : '';
}

// The figure after "（小写）": digits with thousands commas, a point and two decimals.
export function amountFromText(text) {
  const m = /（小写）\D*?([\d,]+\.\d{2})/.exec(String(text));
  if (!m) return null;
  const value = Number(m[1].replace(/,/g, ''));
  return Number.isFinite(value) ? value : null;
}

const isEmpty = (v) => v === null || v === undefined || v === '';

// Fills number, date and total from the text where the record has none yet.
export function applyTextRules(record, text) {
  if (isEmpty(record.invoiceNumber)) {
    const number = numberFromText(text);
    if (number) record.invoiceNumber = number;
  }
  if (isEmpty(record.invoiceDate)) {
    const date = dateFromText(text);
    if (date) record.invoiceDate = date;
  }
  if (isEmpty(record.totalAmount)) {
    const total = amountFromText(text);
    if (total !== null) record.totalAmount = total;
  }
  return record;
}
