// The sidebar: date presets and the custom range trigger, the folder list and the four
// facet lists (type, seller, buyer, item name), each showing the values present under
// every other active filter.
import { cloneTemplate, setText, show } from '../core/dom.js';
import { CMD, EV, RENDER_PARTS } from '../core/events.js';
import { STATE_CHANGED } from '../core/store.js';
import { presetRange } from '../logic/dates.js';
import { facetEntries, folderEntries } from '../logic/facets.js';
import { triggerLabel } from '../logic/picker.js';

const { ROWS, STATS, FOLDERS, FACETS, COLUMNS } = RENDER_PARTS;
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
    ];

    ctx.bus.on(EV.RENDER, ({ parts }) => {
      if (parts.has(FOLDERS)) this.renderFolders();
      if (parts.has(FACETS)) this.renderSidebarFilters();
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
      ctx.workspace.renderAll();
    });

    e.folderList?.addEventListener('click', (ev) => {
      const item = ev.target.closest('.folder-item');
      if (!item) return;
      ctx.store.update({ folderFilter: item.dataset.key });
      markActive(e.folderList, item);
      ctx.workspace.render([ROWS, STATS, FACETS, COLUMNS]);
    });
    for (const facet of this.facets) {
      facet.list?.addEventListener('click', (ev) => {
        const item = ev.target.closest('.folder-item');
        if (!item) return;
        ctx.store.update({ [facet.key]: item.dataset.key });
        markActive(facet.list, item);
        ctx.workspace.render([ROWS, STATS, FACETS, FOLDERS, COLUMNS]);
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
    ctx.workspace.renderAll();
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

  renderFolders() {
    const { state } = this.ctx;
    const { folderList, folderSection } = this.elements;
    if (!folderList) return;
    const { total, entries } = folderEntries(state);
    if (entries.length <= 1) {
      show(folderSection, false);
      folderList.replaceChildren();
      return;
    }
    const out = document.createDocumentFragment();
    out.append(item('全部文件夹', total, '', state.folderFilter === ''));
    for (const { key, count } of entries) {
      out.append(item(key === '/' ? '根目录' : key, count, key, state.folderFilter === key));
    }
    folderList.replaceChildren(out);
    show(folderSection, true);
  }

  renderSidebarFilters() {
    const { state } = this.ctx;
    for (const { key, list, section } of this.facets) {
      if (!list) continue;
      const { total, entries } = facetEntries(state, key);
      if (!entries.length) {
        show(section, false);
        list.replaceChildren();
        continue;
      }
      const selected = state[key];
      const out = document.createDocumentFragment();
      out.append(item('全部', total, '', !selected));
      for (const { value, count } of entries) out.append(item(value, count, value, value === selected));
      list.replaceChildren(out);
      show(section, true);
    }
  }
}

function item(name, count, key, active) {
  const btn = cloneTemplate('folder-item-template').firstElementChild;
  btn.dataset.key = key;
  btn.title = name;
  setText(btn.querySelector('.folder-name'), name);
  setText(btn.querySelector('.folder-count'), count);
  btn.classList.toggle('active', active);
  return btn;
}

function markActive(list, chosen) {
  for (const btn of list.querySelectorAll('.folder-item')) btn.classList.toggle('active', btn === chosen);
}
