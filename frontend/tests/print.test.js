import { describe, expect, it } from 'vitest';
import {
  buildPrintSummary, previewSheet, readPrintOptions, splitSummaryPages, summaryRows, summarySums,
  DEFAULT_PRINT_OPTIONS, SUMMARY_ROWS_PER_SHEET,
} from '../src/logic/print_summary.js';
import { amountToChinese } from '../src/logic/amount_words.js';

const rec = (fields) => ({
  parseError: '', invoiceType: '电子发票（普通发票）', invoiceCode: '', invoiceNumber: '24442000000012345678',
  invoiceDate: '2024年03月15日', amount: 100, taxAmount: 6, totalAmount: 106, sellerName: '深圳云帆', buyerName: '广州穗达',
  ...fields,
});

// Files in list order and their records; a null record is a file not recognised yet.
function library(entries) {
  const files = entries.map(([name], i) => ({ path: `/lib/${i}-${name}`, name }));
  const parsedData = new Map();
  entries.forEach(([, r], i) => r && parsedData.set(files[i].path, r));
  return { files, parsedData };
}

describe('amount in capital numerals', () => {
  it('writes totals as invoices do', () => {
    const cases = [
      [0, '零元整'], [0.004, '零元整'], [0.05, '伍分'], [0.5, '伍角'], [0.55, '伍角伍分'], [1, '壹元整'],
      [10, '壹拾元整'], [15, '壹拾伍元整'], [101, '壹佰零壹元整'], [110, '壹佰壹拾元整'], [1001, '壹仟零壹元整'],
      [1010, '壹仟零壹拾元整'], [10000, '壹万元整'], [10001, '壹万零壹元整'], [100000, '壹拾万元整'],
      [10005000, '壹仟万伍仟元整'], [10000500, '壹仟万零伍佰元整'], [100000000, '壹亿元整'],
      [100000001, '壹亿零壹元整'], [100010000, '壹亿零壹万元整'], [100.05, '壹佰元零伍分'], [100.5, '壹佰元伍角整'],
      [100.56, '壹佰元伍角陆分'], [1060, '壹仟零陆拾元整'],
      [123456789.12, '壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分'],
      [1.005, '壹元整'], [2.675, '贰元陆角捌分'],
      [99999999999999.98, '玖拾玖万亿玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角捌分'],
    ];
    for (const [amount, words] of cases) expect(amountToChinese(amount), String(amount)).toBe(words);
  });
});

describe('summary of the shown files', () => {
  const { files, parsedData } = library([
    ['a.pdf', rec({ invoiceNumber: '1001', totalAmount: 106, invoiceDate: '2024-03-15' })],
    ['b.pdf', rec({ invoiceNumber: '1002', invoiceType: '电子发票（增值税专用发票）', amount: 200, taxAmount: 26,
      totalAmount: 226, invoiceDate: '20240102', sellerName: '', buyerName: '只有买方' })],
    ['scan.jpg', null],
    ['c.pdf', rec({ invoiceNumber: '1001', totalAmount: 106.1, invoiceDate: '2024年4月1日' })],
    ['broken.pdf', rec({ parseError: '解析异常: 识别超时', totalAmount: 999 })],
    ['old.pdf', rec({ invoiceCode: '044001900111', invoiceNumber: '1001', totalAmount: 'x', amount: null })],
  ]);

  it('numbers every file as its slot, marks repeats by code and number and unrecognised files by name', () => {
    expect(summaryRows(files, parsedData)).toEqual([
      { no: '1', date: '2024-03-15', number: '1001', seller: '深圳云帆', type: '电子发票（普通发票）', total: '¥106.00', mark: '重复' },
      { no: '2', date: '2024-01-02', number: '1002', seller: '只有买方', type: '电子发票（增值税专用发票）', total: '¥226.00', mark: '' },
      { no: '3', date: '', number: '', seller: 'scan.jpg', type: '', total: '', mark: '未识别' },
      { no: '4', date: '2024-04-01', number: '1001', seller: '深圳云帆', type: '电子发票（普通发票）', total: '¥106.10', mark: '重复' },
      { no: '5', date: '', number: '', seller: 'broken.pdf', type: '', total: '', mark: '未识别' },
      // Another code with the same number is another invoice.
      { no: '6', date: '2024-03-15', number: '1001', seller: '深圳云帆', type: '电子发票（普通发票）', total: '', mark: '' },
    ]);
  });

  it('notes the findings of the checks after the repeat mark, a duplicate only when not shown twice', () => {
    const checks = new Map([
      [files[0].path, { findings: [{ code: 'duplicate', text: '重复发票（另见 c.pdf）' }, { code: 'future-date', text: '开票日期晚于今天' }] }],
      [files[1].path, { findings: [{ code: 'duplicate', text: '重复发票（另见 x.pdf）' }, { code: 'buyer-mismatch', text: '购买方与本单位不符' }] }],
    ]);
    expect(summaryRows(files, parsedData, checks).slice(0, 2).map((r) => r.mark)).toEqual([
      '重复；开票日期晚于今天', '重复发票（另见 x.pdf）；购买方与本单位不符',
    ]);
  });

  it('sums usable numbers only, per type in order of appearance, over the date range', () => {
    const sums = summarySums(files, parsedData);
    expect(sums.count).toBe(6);
    expect(sums.amount).toBeCloseTo(400);
    expect(sums.tax).toBeCloseTo(44);
    expect(sums.total).toBeCloseTo(438.1);
    expect([sums.from, sums.to]).toEqual(['2024-01-02', '2024-04-01']);
    expect(sums.byType.map((t) => [t.type, t.count, Number(t.total.toFixed(2))])).toEqual([
      ['电子发票（普通发票）', 3, 212.1],
      ['电子发票（增值税专用发票）', 1, 226],
    ]);
    // The rows' totals add up to the summary's total.
    const summary = buildPrintSummary(files, parsedData, 'A4');
    const rowSum = summary.pages.flat().reduce((s, r) => s + (r.total ? Number(r.total.replace(/[¥,]/g, '')) : 0), 0);
    expect(summary.total).toBe(`¥${rowSum.toFixed(2)}`);
    expect(summary).toMatchObject({
      dateRange: '2024-01-02 至 2024-04-01', count: '6', amount: '¥400.00', tax: '¥44.00', total: '¥438.10',
      totalWords: '肆佰叁拾捌元壹角整',
    });
  });

  it('gives an empty selection a summary of nothing', () => {
    expect(buildPrintSummary([], new Map(), 'A5')).toMatchObject({
      dateRange: '-', count: '0', total: '¥0.00', totalWords: '零元整', byType: [], pages: [[]],
    });
  });
});

describe('summary table over sheets', () => {
  const rows = Array.from({ length: 100 }, (_, i) => ({ no: String(i + 1) }));
  it('fills the first sheet less (its sums and type lines) and continues in order', () => {
    for (const paper of ['A4', 'A5']) {
      const { first, next } = SUMMARY_ROWS_PER_SHEET[paper];
      const pages = splitSummaryPages(rows, paper, 3);
      expect(pages[0].length).toBe(first - 3);
      expect(pages.slice(1, -1).every((p) => p.length === next)).toBe(true);
      expect(pages.flat()).toEqual(rows);
    }
    // Many types still leave room for a few rows.
    expect(splitSummaryPages(rows, 'A4', 50)[0].length).toBe(4);
    expect(splitSummaryPages(rows.slice(0, 3), 'A4')).toEqual([rows.slice(0, 3)]);
  });
});

describe('print options and preview', () => {
  it('keeps saved choices it knows and defaults the rest', () => {
    expect(readPrintOptions(null)).toEqual(DEFAULT_PRINT_OPTIONS);
    expect(readPrintOptions('{oops')).toEqual(DEFAULT_PRINT_OPTIONS);
    expect(readPrintOptions('{"perSheet":4,"paper":"A5","cutLines":false,"summary":"no","numbers":false}')).toEqual({
      perSheet: 4, paper: 'A5', cutLines: false, summary: true, numbers: false,
    });
    expect(readPrintOptions('{"perSheet":3,"paper":"A3"}')).toEqual(DEFAULT_PRINT_OPTIONS);
  });

  it('previews the first sheet of the chosen layout', () => {
    const { files, parsedData } = library([['a.pdf', rec({})], ['b.pdf', null], ['c.pdf', rec({})]]);
    const two = previewSheet(files, parsedData, { ...DEFAULT_PRINT_OPTIONS });
    expect(two).toMatchObject({ landscape: false, cutLines: true, perSheet: 2 });
    expect(two.slots).toEqual([
      { label: '1', name: 'a.pdf', number: '24442000000012345678' },
      { label: '2', name: 'b.pdf', number: '' },
    ]);
    const four = previewSheet(files, parsedData, { ...DEFAULT_PRINT_OPTIONS, perSheet: 4, numbers: false });
    expect(four.landscape).toBe(true);
    expect(four.slots.map((s) => s.label)).toEqual(['', '', '']);
    expect(previewSheet(files, parsedData, { ...DEFAULT_PRINT_OPTIONS, perSheet: 1 }).cutLines).toBe(false);
  });
});
