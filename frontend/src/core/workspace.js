// The redraw: every change the store announces is collected, and once per task the parts
// it shows (core/redraws.js) are drawn from the state as it then stands. Before drawing,
// what follows from the files and their records is brought up to date here and nowhere
// else: the duplicate marks (`computeDuplicates`) and the list order (`applySort`).
import { EV, RENDER_PARTS } from './events.js';
import { changesDuplicates, changesOrder, partsFor } from './redraws.js';
import { STATE_CHANGED } from './store.js';
import { computeDuplicates } from '../logic/duplicates.js';
import { filteredFiles, listFiles } from '../logic/filter.js';
import { sortFiles } from '../logic/sort.js';

const { ROWS, COUNTERS, COLUMNS, SELECTION } = RENDER_PARTS;

// In a large library the list (rows, footer, counters, columns) is drawn at once and the
// sidebar lists and the statistics in a task of their own once the list is on screen: the
// page then answers input between the two, and the first drawing of a library, which also
// reads every stored record, is not one long block. Redraws asked for meanwhile join that task.
export const SPLIT_FROM = 3000;
// A page not shown draws no frames; its later parts wait no longer than this (without
// frames at all, as in tests, they follow at once).
const LATER_AT_MOST_MS = 100;
const AT_ONCE = new Set([ROWS, COUNTERS, COLUMNS, SELECTION]);

export class Workspace {
  #keys = new Set();
  #onlyFields = true;
  #queued = false;
  #later = new Set();
  #scheduled = false;
  #waiting = [];

  constructor({ bus, store }) {
    this.bus = bus;
    this.store = store;
    bus.on(STATE_CHANGED, (change) => this.#collect(change));
  }

  get state() {
    return this.store.state;
  }

  filteredFiles() {
    return filteredFiles(this.state);
  }

  #collect(change) {
    for (const key of change.keys || []) this.#keys.add(key);
    if (!change.field) this.#onlyFields = false;
    if (this.#queued) return;
    this.#queued = true;
    queueMicrotask(() => this.#flush());
  }

  #flush() {
    const keys = this.#keys;
    const onlyFields = this.#onlyFields;
    this.#keys = new Set();
    this.#onlyFields = true;
    this.#queued = false;
    const { state } = this;
    if (changesOrder(keys, { isParsing: state.isParsing, onlyFields })) this.applySort();
    if (changesDuplicates(keys)) Object.assign(state, computeDuplicates(state.files, state.parsedData));
    this.#draw(partsFor({ keys: [...keys] }));
  }

  // The files' order by the chosen sort; incomplete records keep theirs, at the bottom.
  applySort() {
    const { state } = this;
    if (state.files.length) state.files = sortFiles(state.files, state.parsedData, state.sortField);
  }

  #draw(parts) {
    let now = parts;
    if (this.state.files.length >= SPLIT_FROM) {
      for (const part of now) if (!AT_ONCE.has(part)) this.#later.add(part);
      now = new Set([...now].filter((part) => AT_ONCE.has(part)));
      if (this.#later.size && !this.#scheduled) {
        this.#scheduled = true;
        // After the frame that shows the list, or at the latest after a while.
        let ran = false;
        const later = () => {
          if (ran) return;
          ran = true;
          this.#drawLater();
        };
        const frame = globalThis.requestAnimationFrame;
        if (frame) frame(() => setTimeout(later, 0));
        setTimeout(later, frame ? LATER_AT_MOST_MS : 0);
      }
    }
    if (now.size) this.renderAll(now);
  }

  #drawLater() {
    this.#scheduled = false;
    const parts = this.#later;
    this.#later = new Set();
    try {
      if (parts.size) this.renderAll(parts);
    } finally {
      // A redraw asked for while these parts were drawn is waited for too.
      if (!this.#scheduled) {
        const waiting = this.#waiting;
        this.#waiting = [];
        for (const resolve of waiting) resolve();
      }
    }
  }

  // Draws the parts from the current state; the views draw their own.
  renderAll(parts = new Set(Object.values(RENDER_PARTS))) {
    const { shown, counted } = listFiles(this.state);
    this.bus.dispatch(EV.RENDER, { parts, filtered: shown, counted });
  }

  // Resolves once every change announced so far is drawn.
  async drawn() {
    await null;
    while (this.#queued) await null;
    if (!this.#scheduled) return;
    await new Promise((resolve) => this.#waiting.push(resolve));
  }
}
