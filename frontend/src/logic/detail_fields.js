// The rows of the invoice detail dialog, how a record value reads in a cell and how an
// edited text goes back into the record.
import { amountToChinese } from './amount_words.js';
import { toDateKey } from './records.js';

export const DETAIL_FIELDS = Object.freeze([
  ['invoiceType', '发票类型'],
  ['invoiceCode', '发票代码'],
  ['invoiceNumber', '发票号码'],
  ['invoiceDate', '开票日期'],
  ['buyerName', '购买方名称'],
  ['buyerTaxId', '购买方税号'],
  ['sellerName', '销售方名称'],
  ['sellerTaxId', '销售方税号'],
  ['amount', '金额（不含税）'],
  ['taxAmount', '税额'],
  ['totalAmount', '价税合计'],
  ['totalAmountWords', '价税合计大写'],
  ['issuer', '开票人'],
  ['projectName', '项目名称'],
  ['passengerName', '乘车人'],
  ['passengerIdNumber', '证件号码'],
  ['tripNumber', '车次/航班'],
  ['departurePlace', '出发地'],
  ['arrivalPlace', '到达地'],
  ['travelDate', '出行日期'],
  ['departureTime', '出发时间'],
  ['seatClass', '席别/舱位'],
  ['eTicketNumber', '电子客票号'],
  ['remarks', '备注'],
].map(([field, label]) => Object.freeze({ field, label })));

export const NUMERIC_FIELDS = new Set(['amount', 'taxAmount', 'totalAmount']);

// Fields the user cannot correct: the amount in words follows the total.
export const READ_ONLY_FIELDS = new Set(['totalAmountWords', 'invoiceTypeCode']);

// The text of a cell: empty for an absent value, two decimals for a number, the
// normalised date, anything else as text.
export function detailCellText(field, value) {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'number') return value.toFixed(2);
  if (field === 'invoiceDate' || field === 'travelDate') return toDateKey(value);
  return String(value);
}

// The record value of an edited text: the three amounts as decimal numbers (anything that
// is not one, including empty text, gives null), every other field the text itself.
export function fieldValue(field, text) {
  if (!NUMERIC_FIELDS.has(field)) return text;
  const t = String(text).trim();
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const value = Number(t);
  return Number.isFinite(value) ? value : null;
}

// The field keys of a record's `manualFields` (a JSON list); anything unreadable is none.
export function manualFieldSet(manualFields) {
  if (typeof manualFields !== 'string' || !manualFields) return new Set();
  try {
    const list = JSON.parse(manualFields);
    return new Set(Array.isArray(list) ? list.filter((k) => typeof k === 'string') : []);
  } catch {
    return new Set();
  }
}

// What a correction of `field` to `value` writes into the record, as [key, old, new]: the
// field, its manual mark, and for the total its amount in words.
export function correctedFields(record, field, value) {
  const out = [[field, record[field], value]];
  const manual = manualFieldSet(record.manualFields);
  if (!manual.has(field)) out.push(['manualFields', record.manualFields, JSON.stringify([...manual, field])]);
  if (field === 'totalAmount') out.push(['totalAmountWords', record.totalAmountWords, amountToChinese(value)]);
  return out;
}
