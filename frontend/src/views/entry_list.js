// One list of the sidebar (folders, types, sellers, buyers, item names): entries
// { key, name, count } as `folder-item` buttons, one of them `active`.
//
// A refresh hands every list its entries; a list whose entries and active key did not
// change is left alone, and a changed one keeps the buttons of the keys it still shows.
// A long list (a seller list of a large library holds thousands of names) keeps only the
// entries in view and a margin in the page, placed on a canvas as tall as all of them; the
// list scrolls inside its fixed height (sidebar.css), so the window follows its scroll.
import { cloneTemplate, show } from '../core/dom.js';
import { entryWindow, sameEntries } from '../logic/facets.js';

// The height of an entry and the gap below it, and the list's height (sidebar.css).
export const ENTRY_PITCH = 32;
const ENTRY_GAP = 2;
const LIST_VIEW = 232;
// Lists up to this length are in the page whole; longer ones only in view.
export const WINDOW_FROM = 60;
const OVERSCAN = 8;

export class EntryList {
  constructor(list, section) {
    this.list = list;
    this.section = section;
    this.entries = [];
    this.active = null;
    this.items = new Map(); // key → { button, name, count } of the entries in the page
    this.windowed = false;
    this.canvas = null;
    this.scrollTop = 0; // as the last scroll event reported it, so drawing reads no layout
    this.shown = { first: 0, end: 0 };

    let pending = false;
    list.addEventListener('scroll', () => {
      this.scrollTop = list.scrollTop;
      if (!this.windowed || pending) return;
      pending = true;
      requestAnimationFrame(() => {
        pending = false;
        this.#drawWindow(false);
      });
    }, { passive: true });
  }

  // Shows `entries` with the entry of `active` marked; the section hides without entries.
  draw(entries, active, { visible = entries.length > 0 } = {}) {
    if (sameEntries(this.entries, entries)) {
      if (active !== this.active) this.setActive(active);
      show(this.section, visible);
      return;
    }
    this.active = active;
    show(this.section, visible);
    if (!visible) {
      this.entries = [];
      this.#reset(false);
      return;
    }
    this.entries = entries;
    const windowed = entries.length > WINDOW_FROM;
    if (windowed !== this.windowed) this.#reset(windowed);
    if (windowed) {
      this.canvas.style.height = `${entries.length * ENTRY_PITCH - ENTRY_GAP}px`;
      this.#drawWindow(true);
    } else {
      this.#place(entries, this.list);
    }
  }

  // A click marks its entry at once; the redraw that follows finds it marked.
  setActive(key) {
    this.active = key;
    for (const [k, item] of this.items) item.button.classList.toggle('active', k === key);
  }

  #reset(windowed) {
    this.items.clear();
    this.windowed = windowed;
    this.shown = { first: 0, end: 0 };
    this.list.classList.toggle('is-windowed', windowed);
    if (windowed) {
      this.canvas ||= Object.assign(document.createElement('div'), { className: 'nav-list-canvas' });
      this.canvas.replaceChildren();
      this.list.replaceChildren(this.canvas);
    } else {
      this.list.replaceChildren();
    }
  }

  #drawWindow(force) {
    const { entries } = this;
    const want = entryWindow(entries.length, this.scrollTop, { view: LIST_VIEW, pitch: ENTRY_PITCH, overscan: OVERSCAN });
    if (!force && want.first === this.shown.first && want.end === this.shown.end) return;
    this.shown = want;
    const slice = entries.slice(want.first, want.end);
    this.#place(slice, this.canvas, want.first);
  }

  // Puts the buttons of `entries` into `parent` in their order, reusing the buttons of
  // keys already shown; on the canvas, entry i of the slice sits at (offset + i) pitches.
  #place(entries, parent, offset = null) {
    const keep = new Set(entries.map((e) => e.key));
    for (const [key, item] of this.items) {
      if (keep.has(key)) continue;
      item.button.remove();
      this.items.delete(key);
    }
    const buttons = [];
    entries.forEach((entry, i) => {
      let item = this.items.get(entry.key);
      if (!item) {
        const button = cloneTemplate('folder-item-template').firstElementChild;
        button.dataset.key = entry.key;
        item = { button, name: null, count: null, top: null };
        this.items.set(entry.key, item);
      }
      const { button } = item;
      if (item.name !== entry.name) {
        item.name = entry.name;
        button.title = entry.name;
        button.firstElementChild.textContent = entry.name;
      }
      if (item.count !== entry.count) {
        item.count = entry.count;
        button.lastElementChild.textContent = String(entry.count);
      }
      button.classList.toggle('active', entry.key === this.active);
      if (offset !== null) {
        const top = (offset + i) * ENTRY_PITCH;
        if (item.top !== top) {
          item.top = top;
          button.style.top = `${top}px`;
        }
      }
      buttons.push(button);
    });
    // The page order follows the list order (Tab, and what a screen reader reads); a
    // focused entry keeps the focus when the order changes.
    const children = parent.children;
    let inOrder = children.length === buttons.length;
    for (let i = 0; inOrder && i < buttons.length; i += 1) inOrder = children[i] === buttons[i];
    if (inOrder) return;
    const focused = document.activeElement;
    parent.replaceChildren(...buttons);
    if (focused && focused !== document.activeElement && parent.contains(focused)) focused.focus({ preventScroll: true });
  }
}
