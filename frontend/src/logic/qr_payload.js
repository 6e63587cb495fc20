// The invoice QR payload as the page reads it: comma-separated pieces, the second the type
// code, then invoice code, number, amount and date.

// Type names the page gives a record it recognised itself, keyed by the QR type code: the
// backend's names, so that a record keeps its type name when the stored one replaces the
// page's own and the type facet never shows one kind twice. Fully digital invoices (31, 32)
// take the names of their printed titles; the code still tells them apart.
export const INVOICE_TYPE_NAMES = Object.freeze({
  '01': '增值税专用发票',
  '02': '货物运输业增值税专用发票',
  '03': '机动车销售统一发票',
  '04': '增值税普通发票',
  '05': '增值税电子专用发票',
  '06': '增值税电子普通发票',
  '07': '增值税普通发票（卷式）',
  '08': '增值税电子普通发票',
  '09': '增值税电子专用发票',
  '10': '增值税电子普通发票',
  '11': '增值税电子专用发票',
  '14': '全电发票',
  '15': '全电发票（专票）',
  '16': '全电发票（普票）',
  '20': '增值税电子专用发票',
  '31': '增值税专用发票',
  '32': '增值税电子普通发票',
  '41': '通行费电子发票（卷式）',
  '51': '电子发票（铁路电子客票）',
  '61': '电子发票（航空运输电子客票行程单）',
});

// The older VAT invoices carry the amount before tax in their QR code; fully digital ones
// (and every other code) carry the total. The backend reads it the same way, so a record
// keeps its meaning when the stored one replaces the page's own.
const BEFORE_TAX_CODES = new Set(['01', '02', '04', '05', '06', '07', '08', '09', '10', '11', '20']);

export const qrAmountIsBeforeTax = (code) => BEFORE_TAX_CODES.has(code);

export const QR_TOO_FEW_FIELDS = '发票二维码字段数量不足';

// "20240315" → "2024-03-15"; any other text stays as it is.
export function qrDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  return m ? `${m[1]}-${m[2]}-${m[3]}` : text;
}

// A decimal amount; 0, empty or unreadable text gives null.
export function qrAmount(text) {
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text)) return null;
  const value = Number(text);
  return Number.isFinite(value) && value !== 0 ? value : null;
}

// The QR fields of a payload; fewer than six pieces is no invoice payload.
export function parseQrPayload(raw) {
  const pieces = String(raw).split(',').map((p) => p.trim());
  if (pieces.length < 6) throw new Error(QR_TOO_FEW_FIELDS);
  const [, typeCode, code, number, amount, date] = pieces;
  return { typeCode, code, number, amount: qrAmount(amount), date: qrDate(date) };
}

// Writes the payload's fields into the page's record (throws on a short payload).
export function applyQrPayload(record, raw) {
  const qr = parseQrPayload(raw);
  Object.assign(record, {
    qrInvoiceType: qr.typeCode,
    qrInvoiceCode: qr.code,
    qrInvoiceNumber: qr.number,
    qrInvoiceDate: qr.date,
    qrInvoiceAmount: qr.amount,
    qrRawText: String(raw),
    invoiceType: INVOICE_TYPE_NAMES[qr.typeCode] || qr.typeCode || '',
    invoiceTypeCode: qr.typeCode,
    invoiceCode: qr.code,
    invoiceNumber: qr.number,
    invoiceDate: qr.date,
    parseMethod: 'frontend-qr',
  });
  if (qrAmountIsBeforeTax(qr.typeCode)) record.amount = qr.amount;
  else record.totalAmount = qr.amount;
  return record;
}
