// The list order: complete records sorted (stable), everything else after them in its
// previous order.
import { isComplete, toDateKey } from './records.js';

const collator = new Intl.Collator('zh-CN');

// "date-only": newest first; "type-date": invoice type in Chinese collation, then newest first.
export function sortFiles(files, parsedData, sortField) {
  const complete = [];
  const rest = [];
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (isComplete(rec)) complete.push({ f, date: toDateKey(rec.invoiceDate), type: rec.invoiceType || '' });
    else rest.push(f);
  }
  const byDate = (a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0);
  const cmp = sortField === 'type-date' ? (a, b) => collator.compare(a.type, b.type) || byDate(a, b) : byDate;
  complete.sort(cmp);
  return [...complete.map((x) => x.f), ...rest];
}
