// The filter pipeline of the list: segment, sidebar filters, date and search, keeping the
// order of `files`. Every step is a plain test of one file, so the order they run in does
// not change the result; the sidebar's faceted lists ask which sidebar filters a file
// fails, all in one pass.
import { dateBounds } from './dates.js';
import { isFlagged, verifyLabel } from './checks.js';
import { amountTexts } from './money.js';
import { isDuplicate, isNumber, isUnrecognized, isUsable, toDateKey } from './records.js';

// Sidebar filter key → record field.
export const SIDEBAR_FILTERS = Object.freeze({
  sellerFilter: 'sellerName',
  buyerFilter: 'buyerName',
  typeFilter: 'invoiceType',
  projectFilter: 'projectName',
});

// What `failures` reports: one bit per sidebar filter a file fails, and OTHER for a file
// that the segment or the date leaves out (those no list of the sidebar sets aside).
export const FILTER_BIT = Object.freeze({
  sellerFilter: 1, buyerFilter: 2, typeFilter: 4, folderFilter: 8, projectFilter: 16, verifyFilter: 32,
});
export const OTHER = 64;

// Search field key → record fields it looks at ("fileName" and "all" are special).
const SEARCH_FIELDS = ['invoiceNumber', 'sellerName', 'buyerName', 'invoiceType', 'invoiceCode', 'issuer', 'projectName', 'invoiceDate'];
// A ticket is found by its passenger and trip too.
const ALL_EXTRA_TEXT = [
  'sellerTaxId', 'buyerTaxId', 'sellerAddress', 'buyerAddress', 'totalAmountWords',
  'passengerName', 'tripNumber', 'departurePlace', 'arrivalPlace',
];
const ALL_EXTRA_NUMBERS = ['totalAmount', 'amount', 'taxAmount'];

const present = (value) => value !== null && value !== undefined && value !== '';
const containsLower = (value, q) => present(value) && String(value).toLowerCase().includes(q);
// For a query of digits, Han characters, punctuation and blanks: no letter lower-cases
// into any of those, so the value itself contains the query exactly when its lower-cased
// form does, and the lower-casing (slow for Chinese text) is skipped.
const CASELESS = /^[\p{Nd}\p{Script=Han}\p{P}\p{Zs}]*$/u;
const containsAsIs = (value, q) => present(value) && String(value).includes(q);

// An amount matches a query in any of its printed forms; "￥" counts as "¥".
function matchesAmount(value, q) {
  if (String(value).includes(q)) return true;
  if (!/[.,¥￥]/.test(q)) return false;
  const query = q.replace(/￥/g, '¥');
  return amountTexts(value).some((t) => t.includes(query));
}

// The search test of one field key and a query (trimmed and lower-cased): (file, rec) → bool.
export function searchMatcher(field, q) {
  const contains = CASELESS.test(q) ? containsAsIs : containsLower;
  const byName = (file) => contains(file.name, q) || contains(file.subDir, q);
  if (field === 'fileName') return byName;
  if (field !== 'all') return (file, rec) => Boolean(rec) && contains(rec[field], q);
  return (file, rec) => {
    if (byName(file)) return true;
    if (!rec) return false;
    for (const k of SEARCH_FIELDS) if (contains(rec[k], q)) return true;
    for (const k of ALL_EXTRA_TEXT) if (contains(rec[k], q)) return true;
    for (const k of ALL_EXTRA_NUMBERS) if (isNumber(rec[k]) && matchesAmount(rec[k], q)) return true;
    return false;
  };
}

export function matchesSearch(file, rec, field, q) {
  return searchMatcher(field, q)(file, rec);
}

// The segment's test of a file ("duplicate", "unrecognized" or "flagged"); null for "all".
export function segmentTest(state) {
  const { duplicateNumbers: duplicateKeys, checks } = state;
  return {
    duplicate: (file, rec) => isDuplicate(rec, duplicateKeys),
    unrecognized: (file, rec) => isUnrecognized(rec),
    flagged: (file, rec) => isFlagged(checks, file.path, rec),
  }[state.filter] || null;
}

// The tests `state` asks for, prepared once: returns failures(file, rec), the bits of
// the filters the file does not pass (0 when it passes them all; the search aside).
// `segment: false` leaves the segment out.
export function filterChecks(state, now = new Date(), { segment = true } = {}) {
  const inSegment = segment ? segmentTest(state) : null;
  const bounds = state.dateFilter && state.dateFilter !== 'all' ? dateBounds(state, now) : null;
  const from = bounds ? bounds.from || '' : '';
  const to = bounds ? bounds.to || '' : '';
  const folder = state.folderFilter || '';
  const verify = state.verifyFilter || '';
  const checks = state.checks;
  // Record tests of the sidebar: [bit, field, value] of every filter that is set.
  const fields = [];
  for (const key of ['sellerFilter', 'buyerFilter', 'typeFilter', 'projectFilter']) {
    if (state[key]) fields.push([FILTER_BIT[key], SIDEBAR_FILTERS[key], state[key]]);
  }

  return function failures(file, rec) {
    if (inSegment && !inSegment(file, rec)) return OTHER;
    const usable = isUsable(rec);
    if (bounds) {
      if (!usable) return OTHER;
      const d = toDateKey(rec.invoiceDate);
      if (!d || (from && d < from) || (to && d > to)) return OTHER;
    }
    let bits = 0;
    for (let i = 0; i < fields.length; i += 1) {
      const [bit, field, value] = fields[i];
      if (!usable || rec[field] !== value) bits |= bit;
    }
    if (verify && verifyLabel(checks, file.path, rec) !== verify) bits |= FILTER_BIT.verifyFilter;
    if (folder) {
      const sub = file.subDir || '';
      if (folder === '/' ? sub !== '' : sub !== folder) bits |= FILTER_BIT.folderFilter;
    }
    return bits;
  };
}

const searchText = (state) => String(state.searchQuery || '').trim().toLowerCase();

// The list shown, as a new list in `files` order.
export function filteredFiles(state, now = new Date()) {
  const failures = filterChecks(state, now);
  const q = searchText(state);
  const matches = q ? searchMatcher(state.searchField, q) : null;
  const { parsedData } = state;
  const out = [];
  for (const f of state.files) {
    const rec = parsedData.get(f.path);
    if (failures(f, rec) === 0 && (!matches || matches(f, rec))) out.push(f);
  }
  return out;
}

// The list shown and the files the segment counters count: every filter but the segment
// passed (so each counter says what its segment would show). { shown, counted }, both in
// `files` order.
export function listFiles(state, now = new Date()) {
  const failures = filterChecks(state, now, { segment: false });
  const q = searchText(state);
  const matches = q ? searchMatcher(state.searchField, q) : null;
  const inSegment = segmentTest(state);
  const { parsedData } = state;
  const counted = [];
  const shown = [];
  for (const f of state.files) {
    const rec = parsedData.get(f.path);
    if (failures(f, rec) !== 0 || (matches && !matches(f, rec))) continue;
    counted.push(f);
    if (!inSegment || inSegment(f, rec)) shown.push(f);
  }
  return { shown, counted };
}

// The pipeline without the search and without one sidebar filter (a key of
// SIDEBAR_FILTERS or "folderFilter").
export function facetFiles(state, excludeKey, now = new Date()) {
  const failures = filterChecks(state, now);
  const allowed = FILTER_BIT[excludeKey] || 0;
  return state.files.filter((f) => {
    const bits = failures(f, state.parsedData.get(f.path));
    return bits === 0 || bits === allowed;
  });
}
