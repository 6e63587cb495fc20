import { describe, expect, it } from 'vitest';
import { createState } from '../src/core/store.js';
import { loadColumnChoice } from '../src/core/columns_choice.js';
import { computeDuplicates } from '../src/logic/duplicates.js';
import { facetFiles, filteredFiles } from '../src/logic/filter.js';
import { fileKind, isComplete, isUnrecognized, isUsable, toDateKey } from '../src/logic/records.js';
import { sortFiles } from '../src/logic/sort.js';
import { formatCell, formatChart, formatFooter, formatMoney } from '../src/logic/money.js';
import {
  footerTotals, gridTemplate, listCounters, rowContent, sameRow,
} from '../src/logic/columns.js';
import { EventBus } from '../src/core/event_bus.js';
import { EV, RENDER_PARTS } from '../src/core/events.js';
import { Store } from '../src/core/store.js';
import { SPLIT_FROM, Workspace } from '../src/core/workspace.js';
import { DEFAULT_VISIBLE_COLUMNS } from '../src/core/store.js';

const complete = (fields = {}) => ({
  invoiceNumber: '24442000000012345678', invoiceCode: '', invoiceDate: '2024-03-05', invoiceType: '电子发票（普通发票）',
  invoiceTypeCode: '10', sellerName: '甲公司', buyerName: '乙公司', projectName: '*餐饮服务*餐费', remarks: '',
  totalAmount: 106, amount: 100, taxAmount: 6, issuer: '张三', parseError: '', ...fields,
});

// A workspace state over rows [name, record or null, subDir]; paths are /lib/<subDir>/<name>.
function workspace(rows, patch = {}) {
  const state = createState();
  for (const [name, rec, subDir = ''] of rows) {
    const path = `/lib/${subDir ? `${subDir}/` : ''}${name}`;
    state.files.push({ name, path, extension: name.slice(name.lastIndexOf('.')).toLowerCase(), subDir });
    if (rec) state.parsedData.set(path, rec);
  }
  Object.assign(state, computeDuplicates(state.files, state.parsedData), patch);
  return state;
}
const names = (files) => files.map((f) => f.name);

describe('record predicates', () => {
  it('calls a record complete only with date, number, type code and a total', () => {
    const cases = [
      ['every field', complete(), true],
      ['a total of 0 still counts', complete({ totalAmount: 0 }), true],
      ['no type code', complete({ invoiceTypeCode: '' }), false],
      ['no total', complete({ totalAmount: null }), false],
      ['no date', complete({ invoiceDate: '' }), false],
      ['no number', complete({ invoiceNumber: '' }), false],
      ['a recognition error', complete({ parseError: '不支持的文件格式: .bmp' }), false],
      ['no record', undefined, false],
    ];
    for (const [what, rec, want] of cases) {
      expect(isComplete(rec), what).toBe(want);
      expect(isUnrecognized(rec), what).toBe(!want);
    }
    expect(isUsable(complete({ invoiceTypeCode: '' }))).toBe(true);
    expect(isUsable(complete({ parseError: 'x' }))).toBe(false);
  });

  it('normalises dates to YYYY-MM-DD and leaves other text trimmed', () => {
    const cases = [
      ['2024-03-05', '2024-03-05'],
      ['  2024-03-05 ', '2024-03-05'],
      ['2024年3月5日', '2024-03-05'],
      ['2024年12月31日', '2024-12-31'],
      ['20240305', '2024-03-05'],
      ['2024/03/05', '2024/03/05'],
      ['2024年3月', '2024年3月'],
      ['202403051', '202403051'],
      ['', ''],
      [null, ''],
      [undefined, ''],
    ];
    for (const [input, want] of cases) expect(toDateKey(input), String(input)).toBe(want);
  });

  it('labels files by extension', () => {
    const cases = [
      ['.pdf', 'PDF', 'pdf'],
      ['.png', '图片', 'img'],
      ['.jpg', '图片', 'img'],
      ['.jpeg', '图片', 'img'],
      ['.ofd', 'OFD', 'ofd'],
      ['.XML', 'XML', 'xml'],
      ['.tif', 'TIF', 'pdf'],
    ];
    for (const [ext, label, cls] of cases) expect(fileKind(ext), ext).toEqual({ label, cls });
  });
});

describe('filter pipeline', () => {
  const rows = [
    ['a.pdf', complete({ sellerName: '甲公司', buyerName: '乙公司', invoiceDate: '2024-01-10' }), ''],
    ['b.pdf', complete({ sellerName: '丙公司', buyerName: '乙公司', invoiceDate: '2024年2月3日', invoiceNumber: '111' }), '2024'],
    ['c.pdf', complete({ sellerName: '甲公司', buyerName: '丁公司', invoiceType: '电子发票（增值税专用发票）', invoiceNumber: '222' }), '2024/01'],
    ['d.pdf', null, '2024'],
    ['e.pdf', complete({ sellerName: '甲公司', parseError: 'PDF 无可提取文本' }), ''],
    ['f.pdf', complete({ invoiceTypeCode: '', invoiceNumber: '333', projectName: '*运输服务*客运' }), ''],
  ];

  it('narrows by segment, sidebar filters, folder and date, keeping the list order', () => {
    const cases = [
      [{}, ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf', 'e.pdf', 'f.pdf']],
      [{ filter: 'unrecognized' }, ['d.pdf', 'e.pdf', 'f.pdf']],
      // A record with an error never matches a sidebar filter, even with the value.
      [{ sellerFilter: '甲公司' }, ['a.pdf', 'c.pdf', 'f.pdf']],
      [{ sellerFilter: '甲公司', buyerFilter: '乙公司' }, ['a.pdf', 'f.pdf']],
      [{ typeFilter: '电子发票（增值税专用发票）' }, ['c.pdf']],
      [{ projectFilter: '*运输服务*客运' }, ['f.pdf']],
      [{ folderFilter: '/' }, ['a.pdf', 'e.pdf', 'f.pdf']],
      // Deeper folders are not part of their parent.
      [{ folderFilter: '2024' }, ['b.pdf', 'd.pdf']],
      [{ folderFilter: '2024/01' }, ['c.pdf']],
      [{ dateFilter: 'custom', dateFrom: '2024-01-10', dateTo: '2024-02-03' }, ['a.pdf', 'b.pdf']],
      [{ dateFilter: 'custom', dateFrom: '2024-02-01', dateTo: '' }, ['b.pdf', 'c.pdf', 'f.pdf']],
      [{ dateFilter: 'custom', dateFrom: '', dateTo: '2024-01-31' }, ['a.pdf']],
      [{ filter: 'unrecognized', folderFilter: '2024' }, ['d.pdf']],
    ];
    for (const [patch, want] of cases) {
      expect(names(filteredFiles(workspace(rows, patch))), JSON.stringify(patch)).toEqual(want);
    }
  });

  it('evaluates a date preset against the current day', () => {
    const state = workspace(rows, { dateFilter: 'lastMonth' });
    expect(names(filteredFiles(state, new Date(2024, 2, 15)))).toEqual(['b.pdf']);
    expect(names(filteredFiles(state, new Date(2024, 1, 15)))).toEqual(['a.pdf']);
  });

  it('searches the chosen field, lower-cased, by name for files without a record', () => {
    const search = [
      ['n1.pdf', complete({ invoiceNumber: '04400001', totalAmount: 1234.5, sellerTaxId: '91330106ABC', invoiceDate: '2024年5月1日' })],
      ['Receipt-1234.PDF', null, 'Travel'],
      ['n3.pdf', complete({ invoiceNumber: '12345678', issuer: '李四', parseError: '二维码无效' })],
    ];
    const cases = [
      ['all', '1234', ['n1.pdf', 'Receipt-1234.PDF', 'n3.pdf']],
      ['invoiceNumber', '1234', ['n3.pdf']],
      ['all', 'abc', ['n1.pdf']],
      ['sellerName', 'abc', []],
      ['fileName', 'receipt', ['Receipt-1234.PDF']],
      ['fileName', 'travel', ['Receipt-1234.PDF']],
      ['issuer', '李四', ['n3.pdf']],
      ['invoiceDate', '2024年5月', ['n1.pdf']],
      ['invoiceDate', '2024-05', []],
      ['all', '  RECEIPT ', ['Receipt-1234.PDF']],
      ['all', '   ', ['n1.pdf', 'Receipt-1234.PDF', 'n3.pdf']],
      // An amount as it is printed finds it too.
      ['all', '1234.50', ['n1.pdf']],
      ['all', '¥1,234.50', ['n1.pdf']],
      ['all', '￥1,234', ['n1.pdf']],
      ['all', '1,235', []],
    ];
    for (const [searchField, searchQuery, want] of cases) {
      const got = filteredFiles(workspace(search, { searchField, searchQuery }));
      expect(names(got), `${searchField} "${searchQuery}"`).toEqual(want);
    }
  });

  it('leaves out the search and the named filter from a facet', () => {
    const state = workspace(rows, { sellerFilter: '甲公司', searchQuery: 'zzz' });
    // The seller list still sees every seller under the other filters.
    expect(names(facetFiles(state, 'sellerFilter'))).toEqual(names(state.files));
    // The buyer list is narrowed to the selected seller.
    expect(names(facetFiles(state, 'buyerFilter'))).toEqual(['a.pdf', 'c.pdf', 'f.pdf']);
    expect(filteredFiles(state)).toEqual([]);

    const inFolder = workspace(rows, { folderFilter: '2024', typeFilter: '电子发票（增值税专用发票）' });
    expect(names(facetFiles(inFolder, 'folderFilter'))).toEqual(['c.pdf']);
    expect(names(facetFiles(inFolder, 'typeFilter'))).toEqual(['b.pdf', 'd.pdf']);
  });
});

describe('duplicates', () => {
  const rows = [
    ['x1.pdf', complete({ invoiceCode: '033002000211', invoiceNumber: '03661839' })],
    ['y1.pdf', complete({ invoiceCode: '', invoiceNumber: '24442000000012345678' })],
    // Same 8-digit number under another code: a different invoice.
    ['x2.pdf', complete({ invoiceCode: '044001900111', invoiceNumber: '03661839' })],
    ['y2.pdf', complete({ invoiceCode: '', invoiceNumber: '24442000000012345678' })],
    ['x3.pdf', complete({ invoiceCode: '033002000211', invoiceNumber: '03661839' })],
    // An incomplete copy is neither counted nor the reason for a mark.
    ['z1.pdf', complete({ invoiceNumber: '555', invoiceTypeCode: '' })],
    ['z2.pdf', complete({ invoiceNumber: '555' })],
  ];

  it('marks code and number held by more than one complete record, first holder in list order', () => {
    const state = workspace(rows);
    expect(state.duplicateNumbers.size).toBe(2);
    expect([...state.duplicateFirstPaths]).toEqual(['/lib/x1.pdf', '/lib/y1.pdf']);
    const marks = state.files.map((f) => rowContent(f, state.parsedData.get(f.path), state).classes.join(' '));
    expect(marks).toEqual([
      'is-duplicate dup-first', 'is-duplicate dup-first', '', 'is-duplicate dup-repeat',
      'is-duplicate dup-repeat', 'is-unrecognized', '',
    ]);
  });

  it('lists every holder under "重复" and counts them', () => {
    const state = workspace(rows, { filter: 'duplicate' });
    const shown = filteredFiles(state);
    expect(names(shown)).toEqual(['x1.pdf', 'y1.pdf', 'y2.pdf', 'x3.pdf']);
    expect(listCounters(shown, state.parsedData, state.duplicateNumbers)).toEqual({ all: 4, duplicates: 4, unrecognized: 0 });
  });

  it('finds a key whatever the code and number hold, once corrected by hand', () => {
    const state = workspace([
      ['p1.pdf', complete({ invoiceCode: 'A|B', invoiceNumber: '7' })],
      ['p2.pdf', complete({ invoiceCode: 'A|B', invoiceNumber: '7' })],
      ['p3.pdf', complete({ invoiceCode: 'A', invoiceNumber: 'B|7' })],
      ['p4.pdf', complete({ invoiceCode: '', invoiceNumber: 'B|7' })],
    ], { filter: 'duplicate' });
    expect(names(filteredFiles(state))).toEqual(['p1.pdf', 'p2.pdf']);
    expect(listCounters(state.files, state.parsedData, state.duplicateNumbers).duplicates).toBe(2);
  });

  it('under "未识别" counts every shown file as unrecognised and none as duplicate', () => {
    const state = workspace([...rows, ['n.pdf', null]], { filter: 'unrecognized' });
    const shown = filteredFiles(state);
    expect(listCounters(shown, state.parsedData, state.duplicateNumbers)).toEqual({ all: 2, duplicates: 0, unrecognized: 2 });
  });
});

describe('sort', () => {
  const rows = [
    ['u1.pdf', null],
    ['a.pdf', complete({ invoiceDate: '2024-01-05', invoiceType: '电子发票（普通发票）' })],
    ['u2.pdf', complete({ parseError: 'x' })],
    ['b.pdf', complete({ invoiceDate: '2024年3月1日', invoiceType: '增值税电子普通发票' })],
    ['c.pdf', complete({ invoiceDate: '2024-01-05', invoiceType: '增值税电子普通发票' })],
    ['u3.pdf', complete({ invoiceTypeCode: '', invoiceDate: '2030-01-01' })],
    ['d.pdf', complete({ invoiceDate: '20240105', invoiceType: '电子发票（普通发票）' })],
    ['e.pdf', complete({ invoiceDate: '2023-12-31', invoiceType: '通行费发票' })],
  ];

  it('sorts complete records newest first, stable, with the rest below in their order', () => {
    const { files, parsedData } = workspace(rows);
    expect(names(sortFiles(files, parsedData, 'date-only'))).toEqual(
      ['b.pdf', 'a.pdf', 'c.pdf', 'd.pdf', 'e.pdf', 'u1.pdf', 'u2.pdf', 'u3.pdf'],
    );
  });

  it('sorts by type in Chinese collation, then newest first', () => {
    const { files, parsedData } = workspace(rows);
    // 电 (dian) < 通 (tong) < 增 (zeng) by pinyin.
    expect(names(sortFiles(files, parsedData, 'type-date'))).toEqual(
      ['a.pdf', 'd.pdf', 'e.pdf', 'b.pdf', 'c.pdf', 'u1.pdf', 'u2.pdf', 'u3.pdf'],
    );
  });

  it('carries the previous order into ties', () => {
    const { files, parsedData } = workspace(rows);
    const byType = sortFiles(files, parsedData, 'type-date');
    // a, c and d share a date: after the type sort, a and d come before c; a date sort keeps that.
    expect(names(sortFiles(byType, parsedData, 'date-only')).slice(1, 4)).toEqual(['a.pdf', 'd.pdf', 'c.pdf']);
  });
});

describe('money formats', () => {
  it('formats footer sums, list cells, metrics and chart values', () => {
    const cases = [
      [formatFooter, 1234.5, '¥1,234.50'],
      [formatFooter, 0, '¥0.00'],
      [formatFooter, 1234567.891, '¥1,234,567.89'],
      [formatFooter, -10, '¥-10.00'],
      [formatCell, 1234.5, '¥1,234.50'],
      [formatCell, 0, '¥0.00'],
      [formatCell, null, '-'],
      [formatCell, '12', '-'],
      [formatMoney, 1234.5, '¥1,234.50'],
      [formatMoney, -3, '¥0.00'],
      [formatMoney, null, '¥0.00'],
      [formatChart, 12345.6, '12,346'],
      [formatChart, 0, '0'],
    ];
    for (const [fn, v, want] of cases) expect(fn(v), `${fn.name}(${v})`).toBe(want);
  });

  it('sums only numbers of usable records for the footer', () => {
    const state = workspace([
      ['a.pdf', complete({ amount: 100.1, taxAmount: 6, totalAmount: 106.1 })],
      ['b.pdf', complete({ amount: '12', taxAmount: null, totalAmount: 0.2 })],
      ['c.pdf', complete({ amount: 50, totalAmount: 50, parseError: 'x' })],
      ['d.pdf', null],
    ]);
    const sums = footerTotals(state.files, state.parsedData);
    expect([formatFooter(sums.amount), formatFooter(sums.tax), formatFooter(sums.total)]).toEqual(['¥100.10', '¥6.00', '¥106.30']);
  });
});

describe('rows and columns', () => {
  it('fills the cells of a row from its record', () => {
    const state = workspace([]);
    const file = { name: 'a.jpg', path: '/lib/a.jpg', extension: '.jpg', subDir: '' };
    const cases = [
      ['a complete record', complete({ invoiceDate: '2024年3月5日', remarks: '差旅', amount: 1678.49, totalAmount: 1779.2 }), {
        classes: [], typeTag: true, failure: '',
        cells: {
          seller: '甲公司', type: '电子发票（普通发票）', number: '24442000000012345678', date: '2024-03-05',
          amount: '¥1,678.49', tax: '¥6.00', project: '*餐饮服务*餐费', remarks: '差旅', verify: '未查验', trip: '-',
          total: '¥1,779.20',
        },
        findings: '',
      }],
      ['a railway ticket: its trip in the seller cell', complete({
        sellerName: '', invoiceType: '电子发票（铁路电子客票）', invoiceTypeCode: '51', projectName: '',
        tripNumber: 'G1752', departurePlace: '娄底南', arrivalPlace: '湘潭北',
      }), {
        classes: [], typeTag: true, failure: '',
        cells: {
          seller: 'G1752 娄底南→湘潭北', type: '电子发票（铁路电子客票）', number: '24442000000012345678',
          date: '2024-03-05', amount: '¥100.00', tax: '¥6.00', project: '-', remarks: '-', verify: '未查验',
          trip: 'G1752 娄底南→湘潭北', total: '¥106.00',
        },
        findings: '',
      }],
      ['no seller, no type, no amounts', complete({ sellerName: '', invoiceType: '', invoiceTypeCode: '', amount: null, taxAmount: null, projectName: '' }), {
        classes: ['is-unrecognized'], typeTag: false, failure: '',
        cells: {
          seller: '乙公司', type: '-', number: '24442000000012345678', date: '2024-03-05',
          amount: '-', tax: '-', project: '-', remarks: '-', verify: '未查验', trip: '-', total: '¥106.00',
        },
        findings: '',
      }],
      // A failed recognition says so, with its reason; only a file without a record waits.
      ['a recognition error', complete({ parseError: '未识别到发票二维码' }), {
        classes: ['is-unrecognized', 'is-failed'], typeTag: false, failure: '未识别到发票二维码',
        cells: {
          seller: '-', type: '识别失败', number: '-', date: '-', amount: '-', tax: '-', project: '-', remarks: '-', verify: '-',
          trip: '-', total: '-',
        },
        findings: '',
      }],
    ];
    for (const [what, rec, want] of cases) {
      expect(rowContent(file, rec, state), what).toEqual({ ...want, kind: { label: '图片', cls: 'img' } });
    }
    expect(rowContent(file, undefined, state).classes).toEqual(['is-pending']);
    expect(rowContent(file, undefined, { ...state, isParsing: true }).classes).toEqual(['is-parsing']);
  });

  it('builds the grid from the shown columns in table order', () => {
    expect(gridTemplate(DEFAULT_VISIBLE_COLUMNS)).toBe(
      'minmax(100px, 2.5fr) minmax(48px, 0.7fr) minmax(64px, 1fr) minmax(68px, 0.8fr) minmax(56px, 0.7fr) 64px',
    );
    // The actions column stays whatever the choice says.
    expect(gridTemplate({ seller: true, actions: false })).toBe('minmax(70px, 1.5fr) 64px');
  });

  it('overlays a saved column choice on the defaults and always keeps the actions', () => {
    const storage = (raw) => ({ getItem: () => raw });
    const cases = [
      [null, DEFAULT_VISIBLE_COLUMNS],
      ['{"seller":true,"total":false,"actions":false}', { ...DEFAULT_VISIBLE_COLUMNS, seller: true, total: false }],
      ['not json', DEFAULT_VISIBLE_COLUMNS],
      ['[1,2]', DEFAULT_VISIBLE_COLUMNS],
    ];
    for (const [raw, want] of cases) expect(loadColumnChoice(DEFAULT_VISIBLE_COLUMNS, storage(raw)), String(raw)).toEqual(want);
    const throwing = { getItem: () => { throw new Error('denied'); } };
    expect(loadColumnChoice(DEFAULT_VISIBLE_COLUMNS, throwing)).toEqual(DEFAULT_VISIBLE_COLUMNS);
  });
});

describe('redraws', () => {
  it('keeps a row only when it would come out the same', () => {
    const state = workspace([['a.pdf', complete()], ['b.pdf', complete({ invoiceNumber: '24442000000012345679' })]]);
    const [file] = state.files;
    const drawn = (f = file, rec = state.parsedData.get(file.path), s = state) => ({ file: f, content: rowContent(f, rec, s) });
    const before = drawn();
    expect(sameRow(before, drawn())).toBe(true);
    expect(sameRow(before, drawn({ ...file }))).toBe(true); // the same file listed again
    const changes = [
      ['another name', drawn({ ...file, name: 'c.pdf' })],
      ['another folder', drawn({ ...file, subDir: '2024' })],
      ['another kind', drawn({ ...file, extension: '.png' })],
      ['another total', drawn(file, complete({ totalAmount: 107 }))],
      ['no type any more', drawn(file, complete({ invoiceType: '' }))],
      ['incomplete', drawn(file, complete({ invoiceTypeCode: '' }))],
      ['a broken record', drawn(file, complete({ parseError: '无法识别' }))],
      ['now a duplicate', drawn(file, complete(), { ...state, ...computeDuplicates([file, { path: '/x' }], new Map([[file.path, complete()], ['/x', complete()]])) })],
      ['not read yet, during a pass', drawn(file, null, { ...state, isParsing: true })],
    ];
    for (const [what, after] of changes) expect(sameRow(before, after), what).toBe(false);
  });

  // A workspace over `count` files and the RENDER events it sends.
  function redraws(count) {
    const bus = new EventBus();
    const store = new Store(bus);
    store.state.files = Array.from({ length: count }, (_, i) => ({ path: `/l/${i}.pdf`, name: `${i}.pdf`, subDir: '' }));
    const events = [];
    bus.on(EV.RENDER, ({ parts, filtered, counted }) => events.push({ parts: [...parts].sort(), shown: filtered.length, counted: counted.length }));
    return { store, events, workspace: new Workspace({ bus, store }) };
  }
  const { ROWS, COUNTERS, COLUMNS, FOLDERS, FACETS, STATS, CHART, SELECTION, DETAIL } = RENDER_PARTS;
  const COUNTED = [ROWS, COUNTERS, FOLDERS, FACETS, STATS];

  it('redraws exactly the parts a change shows in, once per task', async () => {
    const cases = [
      ['a segment', (s) => s.update({ filter: 'unrecognized' }), [ROWS, FOLDERS, FACETS, STATS]],
      ['a search', (s) => s.update({ searchQuery: '1.pdf' }), [ROWS, COUNTERS, STATS]],
      ['a seller', (s) => s.update({ sellerFilter: '甲公司' }), COUNTED],
      ['a folder', (s) => s.update({ folderFilter: '/' }), COUNTED],
      ['a date range', (s) => s.update({ dateFilter: 'custom', dateFrom: '2024-01-01', dateTo: '' }), COUNTED],
      ['the sort', (s) => s.update({ sortField: 'type-date' }), [ROWS]],
      ['the pass ends', (s) => s.update({ isParsing: false }), [ROWS]],
      ['the columns', (s) => s.update({ visibleColumns: { fileName: true } }), [COLUMNS]],
      ['a granularity', (s) => s.update({ chartGranularity: 'month' }), [CHART]],
      ['the detail opens', (s) => s.update({ detailFile: '/l/1.pdf' }), [SELECTION, DETAIL]],
      ['records arrive', (s) => s.setRecords([['/l/1.pdf', complete()]]), [...COUNTED, DETAIL]],
      ['a corrected field', (s) => s.setField('/l/0.pdf', 'sellerName', '丙公司'), [...COUNTED, DETAIL]],
      ['files deleted', (s) => s.removeRecords(['/l/2.pdf']), [...COUNTED, DETAIL]],
      ['the library folder', (s) => s.update({ libraryDir: '/l' }), []],
      ['two writes in one task', (s) => { s.update({ filter: 'all' }); s.update({ searchQuery: 'x' }); }, [ROWS, COUNTERS, FOLDERS, FACETS, STATS]],
    ];
    for (const [what, write, want] of cases) {
      const { store, events, workspace } = redraws(5);
      store.state.parsedData.set('/l/0.pdf', complete());
      write(store);
      await workspace.drawn();
      expect(events.map((e) => e.parts), what).toEqual(want.length ? [[...want].sort()] : []);
    }
  });

  it('counts the segments within every other filter, whatever segment is shown', async () => {
    const { store, events, workspace } = redraws(4);
    store.setRecords([['/l/0.pdf', complete()], ['/l/1.pdf', complete()], ['/l/2.pdf', complete({ invoiceNumber: '1' })]]);
    store.update({ filter: 'unrecognized', searchQuery: '.pdf' });
    await workspace.drawn();
    expect(events.at(-1)).toMatchObject({ shown: 1, counted: 4 });
  });

  it('keeps the order and the duplicate marks up to date from the records', async () => {
    const { store, workspace } = redraws(3);
    const names = () => store.state.files.map((f) => f.name);
    store.setRecords([['/l/0.pdf', complete({ invoiceDate: '2024-01-01' })], ['/l/2.pdf', complete({ invoiceDate: '2024-05-01' })]]);
    await workspace.drawn();
    expect(names()).toEqual(['2.pdf', '0.pdf', '1.pdf']);
    expect([...store.state.duplicateFirstPaths]).toEqual(['/l/0.pdf']);
    // During a pass rows stay where they are; its end sorts them.
    store.update({ isParsing: true });
    store.setRecords([['/l/1.pdf', complete({ invoiceDate: '2025-01-01', invoiceNumber: '7' })]]);
    await workspace.drawn();
    expect(names()).toEqual(['2.pdf', '0.pdf', '1.pdf']);
    store.update({ isParsing: false });
    await workspace.drawn();
    expect(names()).toEqual(['1.pdf', '2.pdf', '0.pdf']);
    // A corrected date leaves the row in place; a deletion takes the marks with it.
    store.setField('/l/0.pdf', 'invoiceDate', '2026-01-01');
    await workspace.drawn();
    expect(names()).toEqual(['1.pdf', '2.pdf', '0.pdf']);
    store.removeRecords(['/l/2.pdf']);
    await workspace.drawn();
    expect(store.state.duplicateNumbers.size).toBe(0);
  });

  it('draws the list of a large library at once and its sidebar and statistics once, right after', async () => {
    const { workspace, events, store } = redraws(SPLIT_FROM);
    store.update({ sellerFilter: '甲公司' });
    await null;
    store.update({ folderFilter: '/' });
    await null;
    expect(events.map((e) => e.parts)).toEqual([[COUNTERS, ROWS], [COUNTERS, ROWS]]);
    await workspace.drawn();
    expect(events.slice(2).map((e) => e.parts)).toEqual([[FACETS, FOLDERS, STATS]]);
  });
});

