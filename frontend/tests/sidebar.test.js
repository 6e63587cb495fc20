import { describe, expect, it } from 'vitest';
import { createState } from '../src/core/store.js';
import { presetRange } from '../src/logic/dates.js';
import { computeDuplicates } from '../src/logic/duplicates.js';
import { entryWindow, facetEntries, folderEntries, sameEntries, sidebarEntries } from '../src/logic/facets.js';
import { filteredFiles } from '../src/logic/filter.js';
import {
  applyDraft, cellClasses, gridTitle, monthGrid, openDraft, pickDay, popupPosition, previewText, shiftMonth,
  triggerLabel,
} from '../src/logic/picker.js';

// Local calendar dates: new Date(y, m - 1, d, hour).
const at = (y, m, d, h = 12) => new Date(y, m - 1, d, h);

describe('date presets', () => {
  it.each([
    ['thisWeek on a Sunday: the six days before and today', 'thisWeek', at(2024, 3, 10), '2024-03-04', '2024-03-10'],
    ['thisWeek on a Monday: today alone', 'thisWeek', at(2024, 3, 11), '2024-03-11', '2024-03-11'],
    ['thisWeek across a month end', 'thisWeek', at(2024, 3, 2), '2024-02-26', '2024-03-02'],
    ['thisWeek just after midnight', 'thisWeek', at(2024, 3, 10, 0), '2024-03-04', '2024-03-10'],
    ['thisMonth', 'thisMonth', at(2024, 3, 10), '2024-03-01', '2024-03-10'],
    ['lastMonth in January is December before', 'lastMonth', at(2024, 1, 15), '2023-12-01', '2023-12-31'],
    ['lastMonth of a leap February', 'lastMonth', at(2024, 3, 31), '2024-02-01', '2024-02-29'],
    ['thisYear', 'thisYear', at(2024, 3, 10), '2024-01-01', '2024-03-10'],
    ['all has no bounds', 'all', at(2024, 3, 10), '', ''],
  ])('%s', (_, key, now, from, to) => {
    expect(presetRange(key, now)).toEqual({ from, to });
  });
});

describe('range picker', () => {
  it('10 then 5 leaves start 5 without end; 8 then ends the range; a new pick starts over', () => {
    let d = openDraft('', '', '2024-03-20');
    expect(d).toEqual({ month: '2024-03-01', start: null, end: null });
    d = pickDay(d, '2024-03-10');
    expect(d).toMatchObject({ start: '2024-03-10', end: null });
    d = pickDay(d, '2024-03-05');
    expect(d).toMatchObject({ start: '2024-03-05', end: null });
    d = pickDay(d, '2024-03-08');
    expect(d).toMatchObject({ start: '2024-03-05', end: '2024-03-08' });
    d = pickDay(d, '2024-03-01');
    expect(d).toMatchObject({ start: '2024-03-01', end: null });
    d = pickDay(d, '2024-03-01'); // one day is a range
    expect(d).toMatchObject({ start: '2024-03-01', end: '2024-03-01' });
  });

  it('a dimmed day of another month moves the view there', () => {
    const d = pickDay({ month: '2024-03-01', start: null, end: null }, '2024-02-27');
    expect(d).toEqual({ month: '2024-02-01', start: '2024-02-27', end: null });
    expect(shiftMonth('2024-01-01', -1)).toBe('2023-12-01');
    expect(shiftMonth('2023-12-01', 1)).toBe('2024-01-01');
  });

  it.each([
    ['the month of the upper bound', '2024-01-05', '2024-03-02', '2024-03-01'],
    ['the month of the lower bound alone', '2024-01-05', '', '2024-01-01'],
    ['the month of the upper bound alone', '', '2023-12-31', '2023-12-01'],
    ['else today', '', '', '2024-07-01'],
  ])('opens on %s', (_, from, to, month) => {
    expect(openDraft(from, to, '2024-07-15').month).toBe(month);
  });

  it.each([
    // title, first cell, last cell, days dimmed before the month
    ['2024-03-01', '2024年3月', '2024-02-26', '2024-04-07', 4], // the 1st is a Friday
    ['2024-04-01', '2024年4月', '2024-04-01', '2024-05-12', 0], // the 1st is a Monday
    ['2023-10-01', '2023年10月', '2023-09-25', '2023-11-05', 6], // the 1st is a Sunday
    ['2024-02-01', '2024年2月', '2024-01-29', '2024-03-10', 3], // leap February
  ])('the grid of %s is six weeks from Monday', (month, title, first, last, lead) => {
    const cells = monthGrid(month);
    expect(gridTitle(month)).toBe(title);
    expect(cells).toHaveLength(42);
    expect([cells[0].date, cells[41].date]).toEqual([first, last]);
    expect(cells.findIndex((c) => !c.dim)).toBe(lead);
    expect(cells[lead]).toEqual({ date: month, day: 1, dim: false });
    expect(cells.filter((c) => !c.dim).every((c) => c.date.startsWith(month.slice(0, 7)))).toBe(true);
  });

  it('marks today, the bounds and the days between', () => {
    const draft = { month: '2024-03-01', start: '2024-03-05', end: '2024-03-08' };
    const classes = (date, dim = false) => cellClasses({ date, dim }, draft, '2024-03-06');
    expect(classes('2024-03-04')).toEqual([]);
    expect(classes('2024-03-05')).toEqual(['in-range', 'start']);
    expect(classes('2024-03-06')).toEqual(['today', 'in-range']);
    expect(classes('2024-03-08')).toEqual(['in-range', 'end']);
    expect(classes('2024-04-01', true)).toEqual(['dim']);
    // Without an end nothing is in range.
    expect(cellClasses({ date: '2024-03-05', dim: false }, { ...draft, end: null }, '')).toEqual(['start']);
  });

  it.each([
    [{ start: '2024-03-05', end: '2024-03-08' }, '2024-03-05 ~ 2024-03-08', true],
    [{ start: '2024-03-05', end: null }, '2024-03-05 起 · 请选择结束日期', false],
    [{ start: null, end: null }, '点击选择起始日期', false],
  ])('preview of %j', (draft, text, has) => {
    expect(previewText(draft)).toEqual({ text, has });
  });

  it.each([
    [{ start: '2024-03-05', end: '2024-03-08' }, { dateFilter: 'custom', dateFrom: '2024-03-05', dateTo: '2024-03-08' }],
    [{ start: '2024-03-05', end: null }, { dateFilter: 'custom', dateFrom: '2024-03-05', dateTo: '' }],
    [{ start: null, end: null }, { dateFilter: 'all', dateFrom: '', dateTo: '' }],
  ])('"确定" on %j', (draft, state) => {
    expect(applyDraft(draft)).toEqual(state);
  });

  it.each([
    ['2024-03-01', '2024-03-31', '2024-03-01 ~ 2024-03-31'],
    ['2024-03-01', '', '2024-03-01 起'],
    ['', '2024-03-31', '至 2024-03-31'],
    ['', '', '选择日期范围'],
  ])('trigger label for %j and %j', (from, to, text) => {
    expect(triggerLabel(from, to)).toBe(text);
  });

  it.each([
    ['under the trigger', { left: 20, bottom: 100 }, 256, 1440, { left: 20, top: 106 }],
    ['pulled left to stay 8 px inside', { left: 1300, bottom: 40 }, 256, 1440, { left: 1176, top: 46 }],
    ['256 px before it was measured', { left: 1300, bottom: 40 }, 0, 1440, { left: 1176, top: 46 }],
  ])('placed %s', (_, rect, width, windowWidth, pos) => {
    expect(popupPosition(rect, width, windowWidth)).toEqual(pos);
  });
});

describe('a start-only custom range', () => {
  it('keeps every dated invoice from the start on', () => {
    const state = createState();
    state.files = ['a', 'b', 'c', 'd'].map((path) => ({ path, name: path, subDir: '' }));
    state.parsedData = new Map([
      ['a', { parseError: '', invoiceDate: '2024-03-04' }],
      ['b', { parseError: '', invoiceDate: '2024-03-05' }],
      ['c', { parseError: '', invoiceDate: '2030-01-01' }],
      ['d', { parseError: '', invoiceDate: '' }],
    ]);
    Object.assign(state, applyDraft({ start: '2024-03-05', end: null }));
    expect(filteredFiles(state).map((f) => f.path)).toEqual(['b', 'c']);
  });
});

describe('folder and facet lists', () => {
  // path, subDir, record
  function makeState(rows) {
    const state = createState();
    state.files = rows.map(([path, subDir]) => ({ path, name: path, subDir }));
    state.parsedData = new Map(rows.filter(([, , rec]) => rec).map(([path, , rec]) => [path, { parseError: '', ...rec }]));
    return state;
  }
  const rec = (sellerName, buyerName, invoiceType = '电子发票（普通发票）', projectName = '') => ({
    sellerName, buyerName, invoiceType, projectName,
  });

  const state = makeState([
    ['1', '', rec('深圳云帆', '广州穗达', '电子发票（普通发票）', '*现代服务*技术服务费')],
    ['2', '2024/03', rec('深圳云帆', '苏州龙宇', '电子发票（增值税专用发票）')],
    ['3', '2024/03', rec('上海景湖', '苏州龙宇', '电子发票（增值税专用发票）')],
    ['4', '2024', rec('北京华膳', '北京明达')],
    ['5', '2024', { ...rec('北京华膳', '北京明达'), parseError: '无法识别' }],
    ['6', '', null],
  ]);

  const values = (s, key) => facetEntries(s, key).entries.map((e) => `${e.value}:${e.count}`);

  it('counts values by frequency, ties in Chinese collation; broken and missing records add nothing', () => {
    expect(values(state, 'sellerFilter')).toEqual(['深圳云帆:2', '北京华膳:1', '上海景湖:1']);
    expect(facetEntries(state, 'sellerFilter').total).toBe(4);
    expect(values(state, 'projectFilter')).toEqual(['*现代服务*技术服务费:1']);
  });

  it('a chosen seller narrows the other lists but not its own', () => {
    const s = { ...state, sellerFilter: '深圳云帆' };
    expect(values(s, 'sellerFilter')).toEqual(['深圳云帆:2', '北京华膳:1', '上海景湖:1']);
    expect(values(s, 'buyerFilter')).toEqual(['广州穗达:1', '苏州龙宇:1']);
    expect(values(s, 'typeFilter')).toEqual(['电子发票（普通发票）:1', '电子发票（增值税专用发票）:1']);
    expect(folderEntries(s)).toEqual({ total: 2, entries: [{ key: '/', count: 1 }, { key: '2024/03', count: 1 }] });
    // The search narrows the list but not the sidebar.
    expect(values({ ...state, searchQuery: '上海' }, 'sellerFilter')).toHaveLength(3);
  });

  it('lists the root first, then folders in collation; broken records still count there', () => {
    expect(folderEntries(state)).toEqual({
      total: 6,
      entries: [{ key: '/', count: 2 }, { key: '2024', count: 2 }, { key: '2024/03', count: 2 }],
    });
    // The chosen folder does not narrow its own list, but narrows the facets.
    const inFolder = { ...state, folderFilter: '2024/03' };
    expect(folderEntries(inFolder).total).toBe(6);
    expect(values(inFolder, 'sellerFilter')).toEqual(['上海景湖:1', '深圳云帆:1']);
  });

  it('a library all in its root has a single folder key', () => {
    const flat = makeState([['1', '', rec('a', 'b')], ['2', '', null]]);
    expect(folderEntries(flat).entries).toEqual([{ key: '/', count: 2 }]);
    expect(facetEntries(makeState([['1', '', null]]), 'sellerFilter')).toEqual({ total: 0, entries: [] });
  });
});

describe('every sidebar list from one pass', () => {
  // A small library where every filter both keeps and drops files: 48 files over three
  // folders, three sellers, two buyers, two types, an item name on some, dates over two
  // months, a broken record and a file without one among them.
  const state = createState();
  for (let i = 0; i < 48; i += 1) {
    const path = `/l/${i}.pdf`;
    state.files.push({ path, name: `${i}.pdf`, subDir: ['', '2024', '2024/03'][i % 3] });
    if (i % 11 === 10) continue;
    state.parsedData.set(path, {
      parseError: i % 13 === 12 ? '无法识别' : '',
      sellerName: ['深圳云帆', '上海景湖', '北京华膳'][i % 4 % 3],
      buyerName: i % 5 ? '苏州龙宇' : '广州穗达',
      invoiceType: i % 2 ? '电子发票（普通发票）' : '电子发票（增值税专用发票）',
      projectName: i % 3 === 1 ? '*餐饮服务*餐费' : '',
      invoiceDate: i % 7 ? `2024-03-${String((i % 28) + 1).padStart(2, '0')}` : '2024-04-02',
      invoiceNumber: String(1000 + (i % 20)), invoiceTypeCode: '10', totalAmount: i % 6 ? i : null,
    });
  }
  // What one list shows by its definition: the shown files with that filter (and the
  // search) taken away, counted.
  function byDefinition(s, key) {
    const files = filteredFiles({ ...s, [key]: '', searchQuery: '' });
    const counts = new Map();
    for (const f of files) {
      const k = key === 'folderFilter' ? f.subDir || '/' : s.parsedData.get(f.path);
      if (key === 'folderFilter') counts.set(k, (counts.get(k) || 0) + 1);
      else if (k && !k.parseError && k[FIELD[key]]) counts.set(k[FIELD[key]], (counts.get(k[FIELD[key]]) || 0) + 1);
    }
    return { files: files.length, counts: Object.fromEntries(counts) };
  }
  const FIELD = { sellerFilter: 'sellerName', buyerFilter: 'buyerName', typeFilter: 'invoiceType', projectFilter: 'projectName' };
  const asCounts = (entries, field) => Object.fromEntries(entries.map((e) => [e[field], e.count]));

  it.each([
    ['no filter', {}],
    ['one seller', { sellerFilter: '深圳云帆' }],
    ['a seller and a buyer', { sellerFilter: '上海景湖', buyerFilter: '苏州龙宇' }],
    ['seller, type and folder', { sellerFilter: '深圳云帆', typeFilter: '电子发票（普通发票）', folderFilter: '2024' }],
    ['the root and an item name', { folderFilter: '/', projectFilter: '*餐饮服务*餐费' }],
    ['a value that no longer occurs', { buyerFilter: '无此公司' }],
    ['every filter', {
      sellerFilter: '北京华膳', buyerFilter: '苏州龙宇', typeFilter: '电子发票（增值税专用发票）', folderFilter: '2024/03', projectFilter: '*餐饮服务*餐费',
    }],
    ['segment "未识别" and a folder', { filter: 'unrecognized', folderFilter: '2024' }],
    ['segment "重复" and a seller', { filter: 'duplicate', sellerFilter: '上海景湖', ...computeDuplicates(state.files, state.parsedData) }],
    ['a custom range and a type', { dateFilter: 'custom', dateFrom: '2024-03-10', dateTo: '2024-03-31', typeFilter: '电子发票（普通发票）' }],
    ['a search, which the sidebar ignores', { searchQuery: '云帆', sellerFilter: '深圳云帆' }],
  ])('%s', (_, patch) => {
    const s = { ...state, ...patch };
    const got = sidebarEntries(s);
    const folders = byDefinition(s, 'folderFilter');
    expect(got.folders.total).toBe(folders.files);
    expect(asCounts(got.folders.entries, 'key')).toEqual(folders.counts);
    for (const key of Object.keys(FIELD)) {
      expect(asCounts(got.facets[key].entries, 'value'), key).toEqual(byDefinition(s, key).counts);
    }
  });
});

describe('long sidebar lists', () => {
  const opts = { view: 232, pitch: 32, overscan: 8 };
  it.each([
    ['at the top', 300, 0, { first: 0, end: 16 }],
    ['scrolled into the middle', 300, 3200, { first: 92, end: 116 }],
    ['scrolled to the end', 300, 300 * 32 - 232, { first: 284, end: 300 }],
    ['past the end of a list that got shorter', 100, 9000, { first: 84, end: 100 }],
    ['a list shorter than its box', 5, 0, { first: 0, end: 5 }],
  ])('%s', (_, count, scrollTop, want) => {
    expect(entryWindow(count, scrollTop, opts)).toEqual(want);
  });

  it('redraw only for other keys, names or counts', () => {
    const list = [{ key: '', name: '全部', count: 3 }, { key: 'a', name: 'a', count: 3 }];
    expect(sameEntries(list, list.map((e) => ({ ...e })))).toBe(true);
    for (const change of [{ count: 2 }, { name: 'b' }, { key: 'b' }]) {
      expect(sameEntries(list, [list[0], { ...list[1], ...change }]), JSON.stringify(change)).toBe(false);
    }
    expect(sameEntries(list, list.slice(0, 1))).toBe(false);
  });
});

