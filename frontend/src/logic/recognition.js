// The page's own recognition record of one file and how the backend's recognition of the
// same file fills its gaps.

export const READ_FAILED = '无法读取文件';
export const IMAGE_LOAD_FAILED = '图片加载失败';
export const NO_QR_FOUND = '未识别到发票二维码';
export const PARSE_FAILED = '解析异常';

const lastComponent = (path) => String(path || '').split(/[\\/]/).pop();

// The lower-case run of letters, digits and underscores after the last dot of the file
// name ("pdf"); "" without one.
export function fileExtension(path) {
  const name = lastComponent(path);
  const dot = name.lastIndexOf('.');
  if (dot < 0) return '';
  const m = /^\w+/.exec(name.slice(dot + 1));
  return m ? m[0].toLowerCase() : '';
}

// A fresh record for a library entry ({ path, name }).
export function newRecord(file) {
  return {
    sourceFile: file.path,
    fileName: file.name || lastComponent(file.path),
    parseMethod: 'none',
    parseError: '',
  };
}

// The code and type come along too: a PDF whose QR code the page cannot read (or that has
// none) would otherwise have neither, and an invoice held as PDF and OFD would not show as
// one invoice twice.
const PARTY_FIELDS = [
  'buyerName', 'sellerName', 'buyerTaxId', 'sellerTaxId', 'issuer', 'projectName',
  'invoiceCode', 'invoiceType', 'invoiceTypeCode',
];
const KEY_FIELDS = ['invoiceNumber', 'invoiceDate', 'totalAmount', 'amount', 'taxAmount'];
// The trip of a railway ticket or an air itinerary is the backend's to read.
const TRIP_FIELDS = [
  'passengerName', 'passengerIdNumber', 'tripNumber', 'departurePlace', 'arrivalPlace', 'travelDate',
  'departureTime', 'seatClass', 'eTicketNumber',
];

// Empty for the key fields: absent, null, "" or 0.
const isEmptyKey = (v) => v === null || v === undefined || v === '' || v === 0;

// Fills the record from the backend's record `r` of the same file, never overwriting what
// the page found itself.
export function mergeBackendRecord(record, r) {
  for (const key of [...PARTY_FIELDS, ...TRIP_FIELDS]) {
    if (!record[key]) record[key] = r[key] || '';
  }
  for (const key of KEY_FIELDS) {
    if (isEmptyKey(record[key]) && !isEmptyKey(r[key])) record[key] = r[key];
  }
  // An invoice XML beside the file (a railway ticket's XBRL) is the issuer's own data, which the
  // method tells: a ticket's tax is then no figure computed from its fare.
  if (String(r.parseMethod || '').includes('xml')) record.parseMethod = r.parseMethod;
  if (record.parseMethod === 'none') {
    record.parseMethod = r.parseMethod || 'none';
    if (record.parseMethod === 'none' && r.parseError) record.parseError = r.parseError;
  }
  return record;
}

// Without number, date and total the file counts as not recognised.
export function markUnrecognised(record) {
  const empty = (v) => v === null || v === undefined || v === '';
  if (empty(record.invoiceNumber) && empty(record.invoiceDate) && empty(record.totalAmount)) {
    record.parseError = NO_QR_FOUND;
  }
  return record;
}
