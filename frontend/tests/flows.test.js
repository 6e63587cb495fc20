import { describe, expect, it } from 'vitest';
import { exportColumns, exportRows, rowsHoldValues } from '../src/flows/export_flow.js';
import { importNotices } from '../src/flows/import_flow.js';
import { clampPercentage, failureText, progressDisplay } from '../src/flows/update_flow.js';
import { isWishLongEnough } from '../src/flows/wish_flow.js';
import { splitDeleteResults } from '../src/flows/delete_flow.js';
import { dragTop } from '../src/views/service_card_view.js';

const ALL_SHOWN = {
  fileName: true, seller: true, type: true, number: true, date: true, amount: true,
  tax: true, project: true, remarks: true, total: true, actions: true,
};

const record = (fields) => ({
  parseError: '', invoiceType: '电子发票（普通发票）', invoiceNumber: '24442000000012345678',
  invoiceDate: '2024年03月15日', amount: 100, taxAmount: 6, totalAmount: 106,
  projectName: '*现代服务*技术服务费', remarks: '', sellerName: '深圳云帆', buyerName: '广州穗达',
  ...fields,
});

describe('export columns', () => {
  it('keeps the fixed order whatever the choice says, leaves out hidden ones and actions', () => {
    const shuffled = { total: true, fileName: true, actions: true, date: true, seller: false, remarks: true };
    expect(exportColumns(shuffled)).toEqual([
      { key: 'fileName', title: '文件名' },
      { key: 'date', title: '开票时间' },
      { key: 'remarks', title: '备注' },
      { key: 'total', title: '价税合计' },
    ]);
    expect(exportColumns(ALL_SHOWN).map((c) => c.title)).toEqual([
      '文件名', '销售方', '发票类型', '发票号码', '开票时间', '金额（不含税）', '税额', '项目名称', '备注', '价税合计',
    ]);
    expect(exportColumns({ actions: true })).toEqual([]);
  });

  it('writes the trip column as the ticket columns, and a ticket\'s trip in the seller column', () => {
    const columns = exportColumns({ seller: true, trip: true });
    expect(columns.map((c) => c.title)).toEqual([
      '销售方', '乘车人', '车次/航班', '出发地', '到达地', '出行日期', '出发时间', '席别/舱位', '电子客票号',
    ]);
    const ticket = record({
      sellerName: '', passengerName: '林小舟', tripNumber: 'G1752', departurePlace: '娄底南', arrivalPlace: '湘潭北',
      travelDate: '2025-02-20', departureTime: '15:29', seatClass: '二等座', eTicketNumber: '4391234567022012345678901',
    });
    const [row] = exportRows([{ name: 't.pdf', path: '/lib/t.pdf' }], new Map([['/lib/t.pdf', ticket]]), columns);
    expect(row).toEqual({
      seller: 'G1752 娄底南→湘潭北', passengerName: '林小舟', tripNumber: 'G1752', departurePlace: '娄底南',
      arrivalPlace: '湘潭北', travelDate: '2025-02-20', departureTime: '15:29', seatClass: '二等座',
      eTicketNumber: '4391234567022012345678901',
    });
  });
});

describe('export rows', () => {
  const files = [
    { name: 'a.pdf', path: '/lib/a.pdf' },
    { name: 'b.pdf', path: '/lib/b.pdf' },
    { name: 'c.jpg', path: '/lib/c.jpg' },
    { name: 'd.pdf', path: '/lib/d.pdf' },
  ];
  const parsed = new Map([
    ['/lib/a.pdf', record({})],
    // Failed recognition: its values must not leak into the workbook.
    ['/lib/b.pdf', record({ parseError: '解析失败: 坏文件', sellerName: '不应导出' })],
    // No seller: the buyer stands in; a missing amount is empty text, 0 stays a number.
    ['/lib/d.pdf', record({ sellerName: '', amount: null, taxAmount: 0, totalAmount: undefined, remarks: 12, invoiceType: true })],
  ]);
  const rows = exportRows(files, parsed, exportColumns(ALL_SHOWN));

  it('writes one row per file in list order with exactly the chosen keys', () => {
    expect(rows).toHaveLength(4);
    for (const row of rows) expect(Object.keys(row)).toEqual(exportColumns(ALL_SHOWN).map((c) => c.key));
    expect(rows[0]).toEqual({
      fileName: 'a.pdf', seller: '深圳云帆', type: '电子发票（普通发票）', number: '24442000000012345678',
      date: '2024年03月15日', amount: 100, tax: 6, project: '*现代服务*技术服务费', remarks: '', total: 106,
    });
  });

  it('exports only the name of a file without a usable record', () => {
    for (const row of [rows[1], rows[2]]) {
      const { fileName, ...rest } = row;
      expect(fileName).toMatch(/^[bc]\./);
      expect(Object.values(rest).every((v) => v === '')).toBe(true);
    }
  });

  it('falls back to the buyer, keeps numbers as numbers and turns absent values and other types into text', () => {
    expect(rows[3]).toMatchObject({ seller: '广州穗达', amount: '', tax: 0, total: '', remarks: 12, type: 'true' });
  });

  it('tells a table of empty texts from one with values', () => {
    const namesOnly = exportRows(files, new Map(), [{ key: 'fileName', title: '文件名' }]);
    expect(rowsHoldValues(namesOnly)).toBe(true);
    const unrecognised = exportRows(files.slice(1, 3), parsed, exportColumns({ number: true, total: true }));
    expect(rowsHoldValues(unrecognised)).toBe(false);
    expect(rowsHoldValues([{ tax: 0 }])).toBe(true);
  });
});

describe('import notices', () => {
  const item = (name) => ({ name, path: `/lib/${name}` });
  it.each([
    ['imported and skipped', { libraryDir: '/lib', imported: [item('a'), item('b')], skipped: [{}], errors: [] },
      [{ text: '导入成功 2 个文件，跳过 1 个（已在库中）', kind: 'success' }]],
    ['imported only', { libraryDir: '/lib', imported: [item('a')], skipped: [], errors: [] },
      [{ text: '导入成功 1 个文件', kind: 'success' }]],
    ['everything already there', { libraryDir: '/lib', imported: [], skipped: [{}, {}, {}], errors: [] },
      [{ text: '没有新文件，3 个文件已在库中', kind: 'info' }]],
    ['errors beside an import', { libraryDir: '/lib', imported: [item('a')], skipped: null, errors: ['复制失败: x', '读取失败: y'] },
      [{ text: '部分文件导入失败：复制失败: x；读取失败: y', kind: 'error' }, { text: '导入成功 1 个文件', kind: 'success' }]],
    ['a failure before the library was known', { libraryDir: '', imported: null, skipped: [], errors: ['获取应用库目录失败: z'] },
      [{ text: '部分文件导入失败：获取应用库目录失败: z', kind: 'error' }]],
    ['nothing at all', { libraryDir: '/lib', imported: [], skipped: [], errors: [] }, []],
    ['no result', null, []],
  ])('%s', (_, result, expected) => {
    expect(importNotices(result)).toEqual(expected);
  });
});

describe('update progress text', () => {
  it.each([
    [42, '正在下载 1.0 MB / 2.0 MB', 42, '42% · 正在下载 1.0 MB / 2.0 MB'],
    [140, '正在安装更新', 100, '100% · 正在安装更新'],
    [-5, '正在下载更新包', 0, '0% · 正在下载更新包'],
    [47.5, 'x', 48, '48% · x'],
    [undefined, 'x', 0, '0% · x'],
    ['abc', 'x', 0, '0% · x'],
    [3, 'x'.repeat(60), 3, `3% · ${'x'.repeat(60)}`],
    [3, 'x'.repeat(61), 3, `3% · ${'x'.repeat(60)}…`],
  ])('%s with %s', (percentage, message, percent, text) => {
    expect(progressDisplay(percentage, message)).toEqual({ percent, text });
  });

  it('cuts an 80-character message to its first 60 and never splits a character in two', () => {
    const chinese = '正在下载更新包'.repeat(12).slice(0, 80);
    expect(progressDisplay(10, chinese).text).toBe(`10% · ${chinese.slice(0, 60)}…`);
    const emoji = '📦'.repeat(61);
    expect(progressDisplay(10, emoji).text).toBe(`10% · ${'📦'.repeat(60)}…`);
  });

  it('limits the stored percentage to 0..100', () => {
    expect([140, -1, '55', null, NaN].map(clampPercentage)).toEqual([100, 0, 55, 0, 0]);
  });

  it('says a failed update in plain words', () => {
    expect([
      failureText('文件校验失败: 校验值不匹配'), failureText('下载失败: 服务返回状态码 404'), failureText(''), failureText(null),
    ]).toEqual(['下载的文件校验失败，请稍后重试', '下载失败: 服务返回状态码 404', '更新失败，请稍后重试', '更新失败，请稍后重试']);
  });
});

describe('wish length', () => {
  it.each([
    ['九个汉字九个汉字九', false],
    ['十个汉字十个汉字十个', true],
    ['  九个汉字九个汉字九\u3000', false],
    ['abcdefghi', false],
    ['abcdefghij', true],
    // Five characters outside the Basic Multilingual Plane are ten UTF-16 units.
    ['😀😀😀😀😀', true],
    ['😀😀😀😀', false],
    ['', false],
  ])('%j → %s', (wish, ok) => {
    expect(isWishLongEnough(wish)).toBe(ok);
  });
});

describe('deletion results', () => {
  it('counts the failed rows and collects the paths of the others', () => {
    expect(splitDeleteResults([
      { path: '/lib/a.pdf' },
      { path: '/lib/ro/b.pdf', error: '删除失败: Operation not permitted' },
      { path: '/lib/c.pdf', error: '' },
    ])).toEqual({ deleted: ['/lib/a.pdf', '/lib/c.pdf'], failures: 1 });
    expect(splitDeleteResults(null)).toEqual({ deleted: [], failures: 0 });
  });
});

describe('support card drag', () => {
  // A 120 px card in an 800 px window may stand from 16 to 664.
  it.each([
    [300, 400, 450, 350],
    [300, 400, 0, 16],
    [300, 400, 900, 664],
    [20, 100, 90, 16],
  ])('top %d, press at %d, pointer at %d → %d', (startTop, startY, pointerY, top) => {
    expect(dragTop(startTop, startY, pointerY, 120, 800)).toBe(top);
  });
});
