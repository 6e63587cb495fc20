// The sidebar: date presets and the custom range trigger, the folder list and the four
// facet lists (type, seller, buyer, item name), each showing the values present under
// every other active filter.
import { setText, show } from '../core/dom.js';
import { CMD, EV, RENDER_PARTS } from '../core/events.js';
import { STATE_CHANGED } from '../core/store.js';
import { presetRange } from '../logic/dates.js';
import { sidebarEntries } from '../logic/facets.js';
import { triggerLabel } from '../logic/picker.js';
import { EntryList } from './entry_list.js';

const { FOLDERS, FACETS } = RENDER_PARTS;
const DATE_KEYS = ['dateFilter', 'dateFrom', 'dateTo'];

export class SidebarView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
    const e = elements;
    // Filter key → its list and section.
    this.facets = [
      { key: 'typeFilter', list: e.sidebarTypeFilter, section: e.sidebarTypeSection },
      { key: 'sellerFilter', list: e.sidebarSellerFilter, section: e.sidebarSellerSection },
      { key: 'buyerFilter', list: e.sidebarBuyerFilter, section: e.sidebarBuyerSection },
      { key: 'projectFilter', list: e.sidebarProjectFilter, section: e.sidebarProjectSection },
      { key: 'verifyFilter', list: e.sidebarVerifyFilter, section: e.sidebarVerifySection },
    ].filter((f) => f.list);
    for (const facet of this.facets) facet.entries = new EntryList(facet.list, facet.section);
    this.folders = e.folderList ? new EntryList(e.folderList, e.folderSection) : null;

    // Folders and facets come from one pass over the files.
    ctx.bus.on(EV.RENDER, ({ parts }) => {
      const folders = parts.has(FOLDERS);
      const facets = parts.has(FACETS);
      if (!folders && !facets) return;
      const lists = sidebarEntries(ctx.state);
      if (folders) this.renderFolders(lists.folders);
      if (facets) this.renderSidebarFilters(lists.facets);
    });
    // The presets and the trigger follow the date filter whoever sets it (a preset, the
    // clear button or the popup's "确定").
    ctx.bus.on(STATE_CHANGED, ({ keys }) => {
      if (keys.some((k) => DATE_KEYS.includes(k))) this.syncDateControls();
    });
    ctx.bus.on(EV.DATE_POPUP_SHOWN, ({ open }) => e.sidebarDateTrigger?.classList.toggle('active', open));

    e.sidebarDatePresets?.addEventListener('click', (ev) => {
      const btn = ev.target.closest('.date-preset-btn');
      if (btn) this.choosePreset(btn.dataset.date);
    });
    e.sidebarDateTrigger?.addEventListener('click', () => {
      ctx.bus.request(CMD.TOGGLE_DATE_POPUP, { anchor: e.sidebarDateTrigger, within: e.sidebarDateCustom })
        .catch((err) => console.error(err));
    });
    e.sidebarDateClearBtn?.addEventListener('click', () => {
      ctx.store.update({ dateFilter: 'all', dateFrom: '', dateTo: '' });
    });

    e.folderList?.addEventListener('click', (ev) => {
      const item = ev.target.closest('.folder-item');
      if (!item) return;
      ctx.store.update({ folderFilter: item.dataset.key });
      this.folders.setActive(item.dataset.key);
    });
    for (const facet of this.facets) {
      facet.list.addEventListener('click', (ev) => {
        const item = ev.target.closest('.folder-item');
        if (!item) return;
        ctx.store.update({ [facet.key]: item.dataset.key });
        facet.entries.setActive(item.dataset.key);
      });
    }

    this.syncDateControls();
  }

  // A preset's bounds are stored too, for the trigger label; the filter itself recomputes
  // them from the current date every time it runs.
  choosePreset(key) {
    const { ctx } = this;
    const { from, to } = key === 'all' ? { from: '', to: '' } : presetRange(key);
    ctx.bus.request(CMD.CLOSE_DATE_POPUP).catch(() => {});
    ctx.store.update({ dateFilter: key, dateFrom: from, dateTo: to });
  }

  syncDateControls() {
    const { state } = this.ctx;
    const e = this.elements;
    for (const btn of e.sidebarDatePresets?.querySelectorAll('.date-preset-btn') || []) {
      btn.classList.toggle('active', btn.dataset.date === state.dateFilter);
    }
    setText(e.sidebarDateTriggerLabel, triggerLabel(state.dateFrom, state.dateTo));
    e.sidebarDateTrigger?.classList.toggle('has-range', Boolean(state.dateFrom || state.dateTo));
    show(e.sidebarDateClearBtn, Boolean(state.dateFrom || state.dateTo));
  }

  // With at most one folder (everything in the root, say) the section hides.
  renderFolders(lists = sidebarEntries(this.ctx.state).folders) {
    if (!this.folders) return;
    const { total, entries } = lists;
    const shown = [{ key: '', name: '全部文件夹', count: total }];
    for (const { key, count } of entries) shown.push({ key, name: key === '/' ? '根目录' : key, count });
    this.folders.draw(shown, this.ctx.state.folderFilter, { visible: entries.length > 1 });
  }

  renderSidebarFilters(lists = sidebarEntries(this.ctx.state).facets) {
    const { state } = this.ctx;
    for (const { key, entries: list } of this.facets) {
      const { total, entries } = lists[key];
      const shown = entries.length ? [{ key: '', name: '全部', count: total }] : [];
      for (const { value, count } of entries) shown.push({ key: value, name: value, count });
      list.draw(shown, state[key]);
    }
  }
}
