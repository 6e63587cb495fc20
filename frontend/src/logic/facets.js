// The sidebar's folder list and facet lists: the values present under every other
// active filter, with their counts.
import { SIDEBAR_FILTERS, facetFiles } from './filter.js';
import { isUsable } from './records.js';

const collator = new Intl.Collator('zh-CN');

// Folder entries of the files the other filters leave: { key, count } with "/" (the
// library root) first and the sub-folders in Chinese collation, plus the total for
// "全部文件夹".
export function folderEntries(state, now = new Date()) {
  const files = facetFiles(state, 'folderFilter', now);
  const counts = new Map();
  for (const f of files) {
    const key = f.subDir ? f.subDir : '/';
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const entries = [...counts].map(([key, count]) => ({ key, count }));
  entries.sort((a, b) => (a.key === '/' ? -1 : b.key === '/' ? 1 : collator.compare(a.key, b.key)));
  return { total: files.length, entries };
}

// Values of one facet (a key of SIDEBAR_FILTERS) over the usable records the other
// filters leave: { value, count }, most frequent first, ties in Chinese collation; the
// total is the sum of the counts.
export function facetEntries(state, filterKey, now = new Date()) {
  const field = SIDEBAR_FILTERS[filterKey];
  const counts = new Map();
  for (const f of facetFiles(state, filterKey, now)) {
    const rec = state.parsedData.get(f.path);
    if (!isUsable(rec)) continue;
    const value = rec[field];
    if (value === null || value === undefined || value === '') continue;
    counts.set(value, (counts.get(value) || 0) + 1);
  }
  const entries = [...counts].map(([value, count]) => ({ value, count }));
  entries.sort((a, b) => b.count - a.count || collator.compare(a.value, b.value));
  let total = 0;
  for (const e of entries) total += e.count;
  return { total, entries };
}
