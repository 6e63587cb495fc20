// Duplicate marks: keys held by more than one complete record, and the first copy of each
// key: the file stored first (its record's `createdAt`), then by path, so the mark stays on
// the same file whatever the list's order.
import { duplicateKey, isComplete } from './records.js';

// A record the page made itself has not been stored yet: it came after every stored one.
const NOT_STORED = '\uffff';

export function computeDuplicates(files, parsedData) {
  // The key of every complete record, computed once.
  const first = new Map(); // key → { path, created } of the first copy so far
  const counts = new Map();
  for (const f of files) {
    const rec = parsedData.get(f.path);
    if (!isComplete(rec)) continue;
    const key = duplicateKey(rec);
    counts.set(key, (counts.get(key) || 0) + 1);
    const created = rec.createdAt ? String(rec.createdAt) : NOT_STORED;
    const held = first.get(key);
    if (!held || created < held.created || (created === held.created && f.path < held.path)) {
      first.set(key, { path: f.path, created });
    }
  }
  const numbers = new Set();
  const firstPaths = new Set();
  for (const [key, count] of counts) {
    if (count < 2) continue;
    numbers.add(key);
    firstPaths.add(first.get(key).path);
  }
  return { duplicateNumbers: numbers, duplicateFirstPaths: firstPaths };
}
