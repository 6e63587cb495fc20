// Duplicate marks: keys held by more than one complete record, and the first holder of
// each key in list order.
import { duplicateKey, isComplete } from './records.js';

export function computeDuplicates(files, parsedData) {
  const counts = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isComplete(rec)) continue;
    const key = duplicateKey(rec);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const numbers = new Set([...counts].filter(([, n]) => n > 1).map(([k]) => k));
  const firstPaths = new Set();
  const seen = new Set();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isComplete(rec)) continue;
    const key = duplicateKey(rec);
    if (numbers.has(key) && !seen.has(key)) {
      seen.add(key);
      firstPaths.add(f.path);
    }
  }
  return { duplicateNumbers: numbers, duplicateFirstPaths: firstPaths };
}
