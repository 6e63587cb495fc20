// The filter pipeline of the list: segment, sidebar filters, date and search, in this
// order, keeping the order of `files`.
import { dateBounds } from './dates.js';
import { isDuplicate, isNumber, isUnrecognized, isUsable, toDateKey } from './records.js';

// Sidebar filter key → record field.
export const SIDEBAR_FILTERS = Object.freeze({
  sellerFilter: 'sellerName',
  buyerFilter: 'buyerName',
  typeFilter: 'invoiceType',
  projectFilter: 'projectName',
});

// Search field key → record fields it looks at ("fileName" and "all" are special).
const SEARCH_FIELDS = ['invoiceNumber', 'sellerName', 'buyerName', 'invoiceType', 'invoiceCode', 'issuer', 'projectName', 'invoiceDate'];
const ALL_EXTRA_TEXT = ['sellerTaxId', 'buyerTaxId', 'sellerAddress', 'buyerAddress', 'totalAmountWords'];
const ALL_EXTRA_NUMBERS = ['totalAmount', 'amount', 'taxAmount'];

const contains = (value, q) => value !== null && value !== undefined && value !== '' && String(value).toLowerCase().includes(q);

export function matchesSearch(file, rec, field, q) {
  const byName = contains(file.name, q) || contains(file.subDir, q);
  if (field === 'fileName') return byName;
  if (field !== 'all') return Boolean(rec) && contains(rec[field], q);
  if (byName) return true;
  if (!rec) return false;
  if (SEARCH_FIELDS.some((k) => contains(rec[k], q))) return true;
  if (ALL_EXTRA_TEXT.some((k) => contains(rec[k], q))) return true;
  return ALL_EXTRA_NUMBERS.some((k) => isNumber(rec[k]) && String(rec[k]).includes(q));
}

function keep(state, file, { exclude, search, bounds }) {
  const rec = state.parsedData.get(file.path);
  if (state.filter === 'duplicate' && !isDuplicate(rec, state.duplicateNumbers)) return false;
  if (state.filter === 'unrecognized' && !isUnrecognized(rec)) return false;
  for (const key of ['sellerFilter', 'buyerFilter', 'typeFilter']) {
    if (key === exclude || !state[key]) continue;
    if (!isUsable(rec) || rec[SIDEBAR_FILTERS[key]] !== state[key]) return false;
  }
  if (exclude !== 'folderFilter' && state.folderFilter) {
    const sub = file.subDir || '';
    if (state.folderFilter === '/' ? sub !== '' : sub !== state.folderFilter) return false;
  }
  if (exclude !== 'projectFilter' && state.projectFilter) {
    if (!isUsable(rec) || rec.projectName !== state.projectFilter) return false;
  }
  if (bounds) {
    if (!isUsable(rec)) return false;
    const d = toDateKey(rec.invoiceDate);
    if (!d || (bounds.from && d < bounds.from) || (bounds.to && d > bounds.to)) return false;
  }
  if (search && !matchesSearch(file, rec, state.searchField, search)) return false;
  return true;
}

function run(state, exclude, withSearch, now) {
  const q = withSearch ? String(state.searchQuery || '').trim().toLowerCase() : '';
  const bounds = state.dateFilter && state.dateFilter !== 'all' ? dateBounds(state, now) : null;
  const opts = { exclude, search: q, bounds };
  return state.files.filter((f) => keep(state, f, opts));
}

// The list shown, as a new list in `files` order.
export function filteredFiles(state, now = new Date()) {
  return run(state, null, true, now);
}

// The pipeline without the search and without one sidebar filter (a key of
// SIDEBAR_FILTERS or "folderFilter").
export function facetFiles(state, excludeKey, now = new Date()) {
  return run(state, excludeKey, false, now);
}
