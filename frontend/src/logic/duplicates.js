// Duplicate marks: keys held by more than one complete record, and the first holder of
// each key in list order.
import { duplicateKey, isComplete } from './records.js';

export function computeDuplicates(files, parsedData) {
  // The key of every complete record, in list order, computed once.
  const keyed = [];
  const counts = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isComplete(rec)) continue;
    const key = duplicateKey(rec);
    keyed.push([f.path, key]);
    counts.set(key, (counts.get(key) || 0) + 1);
  }
  const numbers = new Set();
  const firstPaths = new Set();
  for (const [path, key] of keyed) {
    if (counts.get(key) < 2 || numbers.has(key)) continue;
    numbers.add(key);
    firstPaths.add(path);
  }
  return { duplicateNumbers: numbers, duplicateFirstPaths: firstPaths };
}
