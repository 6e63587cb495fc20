// The list tool bar: the action buttons, the segment control with its counters, the sort
// menu, the search box with its field menu, and the column menu.
import { saveColumnChoice } from '../core/columns_choice.js';
import { show } from '../core/dom.js';
import { CMD, EV, RENDER_PARTS } from '../core/events.js';
import { flaggedCount, listCounters } from '../logic/columns.js';

export const SEARCH_DEBOUNCE_MS = 300;
const MENU_CLOSE_DELAY_MS = 200;
const SEGMENTS = ['all', 'duplicate', 'unrecognized', 'flagged'];

export class ToolbarView {
  constructor(elements, { state, store, bus }) {
    Object.assign(this, { elements, state, store, bus });
    this.searchTimer = null;
    this.wireActions();
    this.wireSegments();
    this.wireSort();
    this.wireSearch();
    this.wireColumns();
    bus.on(EV.RENDER, ({ parts, counted }) => {
      if (parts.has(RENDER_PARTS.COUNTERS)) this.renderCounters(counted);
    });
  }

  // The flows behind these buttons belong to other areas; a button whose owner is not
  // there does nothing.
  wireActions() {
    const buttons = [
      ['importBtn', CMD.IMPORT_DIALOG],
      ['renameBtn', CMD.OPEN_RENAME],
      ['organizeBtn', CMD.OPEN_ORGANIZE],
      ['exportBtn', CMD.EXPORT],
      ['printBtn', CMD.PRINT],
      ['clearBtn', CMD.CLEAR_SHOWN],
    ];
    for (const [key, command] of buttons) {
      this.elements[key]?.addEventListener('click', () => {
        if (!this.bus.has(command)) return;
        this.bus.request(command).catch((err) => console.error(err));
      });
    }
  }

  // Over the files every filter but the segment lets through: each counter says how many
  // rows its segment shows.
  renderCounters(counted) {
    const { parsedData, duplicateNumbers, checks } = this.state;
    const counts = listCounters(counted, parsedData, duplicateNumbers);
    counts.flagged = flaggedCount(counted, parsedData, checks);
    // A counter that keeps its number is not written again (a write lays the bar out anew).
    for (const [el, n] of [
      [this.elements.fileCount, counts.all],
      [this.elements.duplicateCount, counts.duplicates],
      [this.elements.unrecognizedCount, counts.unrecognized],
      [this.elements.flaggedCount, counts.flagged],
    ]) {
      if (el.textContent !== String(n)) el.textContent = String(n);
    }
  }

  wireSegments() {
    const seg = this.elements.filterSeg;
    seg.addEventListener('click', (e) => {
      const item = e.target.closest('.seg-item');
      if (!item || !seg.contains(item)) return;
      const value = item.dataset.value;
      this.store.update({ filter: value });
      for (const other of seg.querySelectorAll('.seg-item')) other.classList.toggle('active', other === item);
      seg.dataset.value = String(SEGMENTS.indexOf(value));
    });
  }

  wireSort() {
    const { sortField: control, sortFieldBtn, sortFieldLabel } = this.elements;
    wireMenu(control, sortFieldBtn, { closeOnOutsideClick: true });
    control.addEventListener('click', (e) => {
      const option = e.target.closest('.menu-option');
      if (!option) return;
      this.store.update({ sortField: option.dataset.value });
      markActive(control, option);
      sortFieldLabel.textContent = option.textContent;
      control.classList.remove('open');
    });
  }

  wireSearch() {
    const { searchField, searchFieldBtn, searchFieldLabel, searchFieldMenu, searchInput, searchClearBtn } = this.elements;
    wireMenu(searchField, searchFieldBtn, { closeOnOutsideClick: false });
    searchFieldMenu.addEventListener('click', (e) => {
      const option = e.target.closest('.menu-option');
      if (!option) return;
      this.store.update({ searchField: option.dataset.value });
      markActive(searchFieldMenu, option);
      searchFieldLabel.textContent = option.textContent;
      searchField.classList.remove('open');
    });

    searchInput.addEventListener('input', () => {
      clearTimeout(this.searchTimer);
      this.searchTimer = setTimeout(() => {
        this.searchTimer = null;
        const query = searchInput.value;
        this.store.update({ searchQuery: query });
        show(searchClearBtn, query !== '');
      }, SEARCH_DEBOUNCE_MS);
    });

    searchClearBtn.addEventListener('click', () => {
      // A search still waiting for its debounce would bring the old text back.
      clearTimeout(this.searchTimer);
      this.searchTimer = null;
      searchInput.value = '';
      this.store.update({ searchQuery: '' });
      show(searchClearBtn, false);
      searchInput.focus();
    });
  }

  wireColumns() {
    const { colSettings, colSettingsBtn, colSettingsDropdown } = this.elements;
    wireMenu(colSettings, colSettingsBtn, { closeOnOutsideClick: true });
    const boxes = colSettingsDropdown.querySelectorAll('input[type="checkbox"][data-col]');
    for (const box of boxes) {
      box.checked = Boolean(this.state.visibleColumns[box.dataset.col]);
      box.addEventListener('change', () => {
        const visibleColumns = { ...this.state.visibleColumns, [box.dataset.col]: box.checked, actions: true };
        this.store.update({ visibleColumns });
        saveColumnChoice(visibleColumns);
      });
    }
  }
}

function markActive(container, option) {
  for (const other of container.querySelectorAll('.menu-option')) other.classList.toggle('active', other === option);
}

// A drop-down on a control: the trigger toggles `open`; leaving the control closes it
// after a short grace time that a return of the pointer cancels.
function wireMenu(control, trigger, { closeOnOutsideClick }) {
  let timer = null;
  const cancel = () => {
    clearTimeout(timer);
    timer = null;
  };
  trigger.addEventListener('click', () => control.classList.toggle('open'));
  control.addEventListener('mouseleave', () => {
    cancel();
    timer = setTimeout(() => control.classList.remove('open'), MENU_CLOSE_DELAY_MS);
  });
  control.addEventListener('mouseenter', cancel);
  if (closeOnOutsideClick) {
    control.ownerDocument.addEventListener('click', (e) => {
      if (!control.contains(e.target)) control.classList.remove('open');
    });
  }
}
