// What the page asks of one invoice record (its entry in parsedData, possibly absent).

export const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);

// A record is usable when it exists and carries no recognition error.
export const isUsable = (rec) => Boolean(rec) && !rec.parseError;

// Date, number, type code and a total (0 counts) make a record complete.
export function isComplete(rec) {
  return (
    isUsable(rec) &&
    Boolean(rec.invoiceDate) &&
    Boolean(rec.invoiceNumber) &&
    Boolean(rec.invoiceTypeCode) &&
    rec.totalAmount !== null &&
    rec.totalAmount !== undefined
  );
}

export const isUnrecognized = (rec) => !isComplete(rec);

// Railway e-tickets (51) and air itineraries (61) carry a trip and no seller.
const TICKET_TYPES = new Map([
  ['51', '电子发票（铁路电子客票）'],
  ['61', '电子发票（航空运输电子客票行程单）'],
]);
export const isTicket = (rec) =>
  Boolean(rec) && (TICKET_TYPES.has(rec.invoiceTypeCode) || [...TICKET_TYPES.values()].includes(rec.invoiceType));

// "G1752 娄底南→湘潭北": the train or flights and the places; "" when the record has no trip.
export function tripText(rec) {
  if (!rec) return '';
  const from = rec.departurePlace || '';
  const to = rec.arrivalPlace || '';
  const places = from && to ? `${from}→${to}` : from || to;
  return [rec.tripNumber || '', places].filter(Boolean).join(' ');
}

// A railway ticket prints its fare only: unless its XBRL gave them or the user corrected
// them, its amount before tax and its tax were computed from the fare at 9 %.
export function isFareComputed(rec, field) {
  if (!rec || rec.invoiceTypeCode !== '51' || String(rec.parseMethod || '').includes('xml')) return false;
  const manual = typeof rec.manualFields === 'string' ? rec.manualFields : '';
  return !manual.includes(`"${field}"`);
}

// The page's one date form: YYYY-MM-DD from "YYYY-MM-DD", "YYYY年M月D日" or "YYYYMMDD";
// anything else comes back trimmed; an absent value gives "".
// Every refresh normalises the date of every file several times (filter, facets, chart,
// sort) while a library holds few distinct date texts, so answers are remembered by text.
const dateKeys = new Map();
const DATE_KEYS_KEPT = 20000;

export function toDateKey(value) {
  if (value === null || value === undefined) return '';
  const raw = String(value);
  let key = dateKeys.get(raw);
  if (key === undefined) {
    if (dateKeys.size >= DATE_KEYS_KEPT) dateKeys.clear();
    key = normaliseDate(raw);
    dateKeys.set(raw, key);
  }
  return key;
}

function normaliseDate(raw) {
  const text = raw.trim();
  if (/^\d{4}-\d{2}-\d{2}$/.test(text)) return text;
  let m = /^(\d{4})年(\d{1,2})月(\d{1,2})日$/.exec(text);
  if (m) return `${m[1]}-${m[2].padStart(2, '0')}-${m[3].padStart(2, '0')}`;
  m = /^(\d{4})(\d{2})(\d{2})$/.exec(text);
  if (m) return `${m[1]}-${m[2]}-${m[3]}`;
  return text;
}

// Icon label and class of a file by its lower-case extension (".pdf").
export function fileKind(extension) {
  const ext = String(extension || '').toLowerCase();
  if (ext === '.pdf') return { label: 'PDF', cls: 'pdf' };
  if (ext === '.png' || ext === '.jpg' || ext === '.jpeg') return { label: '图片', cls: 'img' };
  if (ext === '.ofd') return { label: 'OFD', cls: 'ofd' };
  if (ext === '.xml') return { label: 'XML', cls: 'xml' };
  return { label: ext.replace(/^\./, '').toUpperCase(), cls: 'pdf' };
}

// Older invoices share 8-digit numbers across invoice codes, so a duplicate is the same
// code and number; fully digital invoices have no code and a 20-digit number. The code's
// length leads the key, so no text typed into either field makes two pairs share a key.
export function duplicateKey(rec) {
  if (!rec || !rec.invoiceNumber) return '';
  const code = String(rec.invoiceCode || '');
  return `${code.length}:${code}${rec.invoiceNumber}`;
}

// The numbers the keys of a set end with. A record whose number is not among them holds no
// key of the set, which spares the counters and the segment filter a new key text (and its
// hashing) for every file.
const keyNumbers = new WeakMap();
function numbersOfKeys(duplicateKeys) {
  let numbers = keyNumbers.get(duplicateKeys);
  if (!numbers) {
    numbers = new Set();
    for (const key of duplicateKeys) {
      const colon = key.indexOf(':');
      numbers.add(key.slice(colon + 1 + Number(key.slice(0, colon))));
    }
    keyNumbers.set(duplicateKeys, numbers);
  }
  return numbers;
}

// Whether the record's code and number are among the duplicate keys (a fresh set is made
// by every computation of the duplicates, never changed in place).
export function hasDuplicateKey(rec, duplicateKeys) {
  if (!rec || !rec.invoiceNumber || !duplicateKeys.size) return false;
  return numbersOfKeys(duplicateKeys).has(String(rec.invoiceNumber)) && duplicateKeys.has(duplicateKey(rec));
}

// A usable record with a number whose key is among the duplicates.
export function isDuplicate(rec, duplicateKeys) {
  return isUsable(rec) && hasDuplicateKey(rec, duplicateKeys);
}

// The stored records as the backend sends a library's worth at once: { keys, rows }, each
// row the values in the keys' order (the keys travel once). A list of record objects, or
// either form as JSON text, is read too. Anything else holds no records.
export function storedRecordList(answer) {
  const data = typeof answer === 'string' ? JSON.parse(answer) : answer;
  if (Array.isArray(data)) return data;
  if (!data || !Array.isArray(data.keys) || !Array.isArray(data.rows)) return [];
  const { keys, rows } = data;
  const list = new Array(rows.length);
  for (let r = 0; r < rows.length; r += 1) {
    const row = rows[r];
    const record = {};
    for (let i = 0; i < keys.length; i += 1) record[keys[i]] = row[i];
    list[r] = record;
  }
  return list;
}
