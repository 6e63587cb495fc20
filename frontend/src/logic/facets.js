// The sidebar's folder list and facet lists: the values present under every other
// active filter, with their counts.
import { FILTER_BIT, filterChecks } from './filter.js';
import { verifyLabel } from './checks.js';
import { isUsable } from './records.js';

const collator = new Intl.Collator('zh-CN');

// Counts one value; empty values are not listed.
function add(counts, value) {
  if (value === null || value === undefined || value === '') return;
  counts.set(value, (counts.get(value) || 0) + 1);
}

// Every list of the sidebar from one pass over `files`: a file counts in the list of a
// filter when it passes every other filter (the search aside), so a file failing no
// filter counts everywhere, one failing a single filter only in that filter's list.
//   folders: { total, entries: [{ key, count }] }, "/" (the library root) first and the
//     sub-folders in Chinese collation; the total is the number of files for "全部文件夹".
//   facets[filterKey]: { total, entries: [{ value, count }] } over the usable records,
//     most frequent first, ties in Chinese collation; the total is the sum of the counts.
export function sidebarEntries(state, now = new Date()) {
  const failures = filterChecks(state, now);
  const { sellerFilter: SELLER, buyerFilter: BUYER, typeFilter: TYPE, folderFilter: FOLDER, projectFilter: PROJECT, verifyFilter: VERIFY } = FILTER_BIT;
  const folderCounts = new Map();
  let folderTotal = 0;
  const types = new Map();
  const sellers = new Map();
  const buyers = new Map();
  const projects = new Map();
  const verifications = new Map();
  // The fields are read by name: this runs over every file at each refresh.
  for (const f of state.files) {
    const rec = state.parsedData.get(f.path);
    const bits = failures(f, rec);
    if (bits === 0 || bits === FOLDER) {
      folderTotal += 1;
      add(folderCounts, f.subDir ? f.subDir : '/');
    }
    if (bits & (bits - 1) || !isUsable(rec)) continue; // two filters or more, or no values
    if (bits === 0 || bits === TYPE) add(types, rec.invoiceType);
    if (bits === 0 || bits === SELLER) add(sellers, rec.sellerName);
    if (bits === 0 || bits === BUYER) add(buyers, rec.buyerName);
    if (bits === 0 || bits === PROJECT) add(projects, rec.projectName);
    if (bits === 0 || bits === VERIFY) add(verifications, verifyLabel(state.checks, f.path, rec));
  }
  const facets = [
    { key: 'typeFilter', counts: types },
    { key: 'sellerFilter', counts: sellers },
    { key: 'buyerFilter', counts: buyers },
    { key: 'projectFilter', counts: projects },
    { key: 'verifyFilter', counts: verifications },
  ];

  const folders = [...folderCounts].map(([key, count]) => ({ key, count }));
  folders.sort((a, b) => (a.key === '/' ? -1 : b.key === '/' ? 1 : collator.compare(a.key, b.key)));
  const out = { folders: { total: folderTotal, entries: folders }, facets: {} };
  for (const { key, counts } of facets) {
    const entries = [...counts].map(([value, count]) => ({ value, count }));
    entries.sort((a, b) => b.count - a.count || collator.compare(a.value, b.value));
    let total = 0;
    for (const e of entries) total += e.count;
    out.facets[key] = { total, entries };
  }
  return out;
}

// The folder list alone.
export function folderEntries(state, now = new Date()) {
  return sidebarEntries(state, now).folders;
}

// One facet list alone (a key of SIDEBAR_FILTERS).
export function facetEntries(state, filterKey, now = new Date()) {
  return sidebarEntries(state, now).facets[filterKey];
}

// Entries as a sidebar list shows them: [{ key, name, count }].
export function sameEntries(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) {
    if (a[i].key !== b[i].key || a[i].name !== b[i].name || a[i].count !== b[i].count) return false;
  }
  return true;
}

// The entries of a long list that need to be in the page, as [first, end): those within
// `view` px of the list's scroll position `scrollTop`, and `overscan` more on either side.
// Every entry takes `pitch` px; a position past the end counts as the end (the browser
// pulls the scroll position back when a list gets shorter).
export function entryWindow(count, scrollTop, { view, pitch, overscan }) {
  const top = Math.max(0, Math.min(scrollTop, count * pitch - view));
  const first = Math.max(0, Math.floor(top / pitch) - overscan);
  const end = Math.min(count, Math.ceil((top + view) / pitch) + overscan);
  return { first, end };
}
