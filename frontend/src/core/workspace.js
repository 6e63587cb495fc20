// The page operations every area shares: the redraw (`renderAll` and its parts), the
// duplicate marks and the sort. Views draw themselves when a RENDER event names their part.
import { EV, RENDER_PARTS } from './events.js';
import { computeDuplicates } from '../logic/duplicates.js';
import { filteredFiles } from '../logic/filter.js';
import { sortFiles } from '../logic/sort.js';

const ALL_PARTS = Object.values(RENDER_PARTS);
const { ROWS, COUNTERS, COLUMNS } = RENDER_PARTS;

// In a large library the list (rows, footer, counters, columns) is drawn at once and the
// sidebar lists and the statistics in a task of their own right after it: the page then
// answers input between the two, and the first drawing of a library, which also reads
// every stored record, is not one long block. Redraws asked for meanwhile join that task.
export const SPLIT_FROM = 3000;
const AT_ONCE = new Set([ROWS, COUNTERS, COLUMNS]);

export class Workspace {
  #later = new Set();
  #scheduled = false;
  #waiting = [];

  constructor({ bus, store }) {
    this.bus = bus;
    this.store = store;
  }

  get state() {
    return this.store.state;
  }

  filteredFiles() {
    return filteredFiles(this.state);
  }

  // Redraws the named parts (RENDER_PARTS) from the current state.
  render(parts) {
    let now = new Set(parts);
    if (this.state.files.length >= SPLIT_FROM) {
      for (const part of now) if (!AT_ONCE.has(part)) this.#later.add(part);
      now = new Set([...now].filter((part) => AT_ONCE.has(part)));
      if (this.#later.size && !this.#scheduled) {
        this.#scheduled = true;
        setTimeout(() => this.#drawLater(), 0);
      }
    }
    if (now.size) this.bus.dispatch(EV.RENDER, { parts: now, filtered: this.filteredFiles() });
  }

  #drawLater() {
    this.#scheduled = false;
    const parts = this.#later;
    this.#later = new Set();
    try {
      if (parts.size) this.bus.dispatch(EV.RENDER, { parts, filtered: this.filteredFiles() });
    } finally {
      // A redraw asked for while these parts were drawn is waited for too.
      if (!this.#scheduled) {
        const waiting = this.#waiting;
        this.#waiting = [];
        for (const resolve of waiting) resolve();
      }
    }
  }

  // Resolves once every part asked for so far is drawn.
  drawn() {
    if (!this.#scheduled) return Promise.resolve();
    return new Promise((resolve) => this.#waiting.push(resolve));
  }

  // Rows and footer, counters, folders, facet lists, statistics, grid and column classes.
  renderAll() {
    this.render(ALL_PARTS);
  }

  renderSidebarFilters() {
    this.render([RENDER_PARTS.FACETS]);
  }

  renderFooterTotals(files) {
    this.bus.dispatch(EV.RENDER_FOOTER, { files });
  }

  computeDuplicates() {
    this.store.update(computeDuplicates(this.state.files, this.state.parsedData));
  }

  applySort() {
    if (!this.state.files.length) return;
    this.store.update({ files: sortFiles(this.state.files, this.state.parsedData, this.state.sortField) });
    this.computeDuplicates();
    this.renderAll();
  }
}
