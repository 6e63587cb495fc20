// The page operations every area shares: the redraw (`renderAll` and its parts), the
// duplicate marks and the sort. Views draw themselves when a RENDER event names their part.
import { EV, RENDER_PARTS } from './events.js';
import { computeDuplicates } from '../logic/duplicates.js';
import { filteredFiles } from '../logic/filter.js';
import { sortFiles } from '../logic/sort.js';

const ALL_PARTS = Object.values(RENDER_PARTS);

export class Workspace {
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
    this.bus.dispatch(EV.RENDER, { parts: new Set(parts), filtered: this.filteredFiles() });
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
