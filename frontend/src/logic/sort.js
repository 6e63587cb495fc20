// The list order: complete records sorted (stable), everything else after them in its
// previous order.
import { isComplete, toDateKey } from './records.js';

const collator = new Intl.Collator('zh-CN');

// "date-only": newest first; "type-date": invoice type in Chinese collation, then newest
// first. A library holds few distinct types, so each type is collated once into a rank
// and the sort itself compares integers (thousands of collator calls cost a refresh).
export function sortFiles(files, parsedData, sortField) {
  const complete = [];
  const rest = [];
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (isComplete(rec)) complete.push({ f, date: toDateKey(rec.invoiceDate), type: String(rec.invoiceType || '') });
    else rest.push(f);
  }
  const byDate = (a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0);
  let cmp = byDate;
  if (sortField === 'type-date') {
    const types = [...new Set(complete.map((x) => x.type))].sort(collator.compare);
    const rank = new Map();
    // Types the collator deems equal share a rank, as they would compare equal.
    types.forEach((t, i) => rank.set(t, i > 0 && collator.compare(types[i - 1], t) === 0 ? rank.get(types[i - 1]) : i));
    for (const x of complete) x.rank = rank.get(x.type);
    cmp = (a, b) => a.rank - b.rank || byDate(a, b);
  }
  complete.sort(cmp);
  return [...complete.map((x) => x.f), ...rest];
}
