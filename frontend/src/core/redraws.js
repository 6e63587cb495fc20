// What a change of the state shows: the one answer to "if X changes, what redraws?".
// core/workspace.js reads this table for every change the store announces; no view or
// flow picks parts to redraw itself.
import { RENDER_PARTS } from './events.js';

const { ROWS, COUNTERS, FOLDERS, FACETS, STATS, CHART, COLUMNS, SELECTION, DETAIL } = RENDER_PARTS;

// Everything counted over the files: a change of the files, their records or a filter
// they all pass through.
const COUNTED = [ROWS, COUNTERS, FOLDERS, FACETS, STATS];

// State key → the parts it shows in. Keys not listed (the library folder, the remembered
// template fields, the update state, the preview) show nowhere a redraw reaches.
export const REDRAWS = Object.freeze({
  files: COUNTED,
  parsedData: [...COUNTED, DETAIL],
  // The segment counters count within every other filter, so a segment leaves them as
  // they are; the sidebar lists count within the segment.
  filter: [ROWS, FOLDERS, FACETS, STATS],
  // The sidebar lists leave the search aside.
  searchQuery: [ROWS, COUNTERS, STATS],
  searchField: [ROWS, COUNTERS, STATS],
  dateFilter: COUNTED,
  dateFrom: COUNTED,
  dateTo: COUNTED,
  folderFilter: COUNTED,
  sellerFilter: COUNTED,
  buyerFilter: COUNTED,
  typeFilter: COUNTED,
  projectFilter: COUNTED,
  verifyFilter: COUNTED,
  // The findings and verification results: the rows' marks and 查验状态, the 异常 counter,
  // the verification facet and the statistics under it.
  checks: COUNTED,
  // The order (core/workspace.js sorts again) and the waiting rows' look.
  sortField: [ROWS],
  isParsing: [ROWS],
  visibleColumns: [COLUMNS],
  chartGranularity: [CHART],
  detailFile: [SELECTION, DETAIL],
});

// The parts one announced change ({ keys }) shows in.
export function partsFor(change) {
  const parts = new Set();
  for (const key of change.keys || []) for (const part of REDRAWS[key] || []) parts.add(part);
  return parts;
}

// Whether the duplicate marks are computed again: they follow the files and their records.
export const changesDuplicates = (keys) => keys.has('files') || keys.has('parsedData');

// Whether the list is sorted again. The order settles when it is chosen, when the
// listing or the records change outside a recognition pass, and when a pass ends; a
// corrected field alone leaves every row where it is, and during a pass rows stay put
// while they fill.
export function changesOrder(keys, { isParsing, onlyFields }) {
  if (keys.has('sortField')) return true;
  if (isParsing) return false;
  if (keys.has('isParsing')) return true;
  return !onlyFields && (keys.has('files') || keys.has('parsedData'));
}
