import { describe, expect, it } from 'vitest';
import { createState } from '../src/core/store.js';
import { checksMap, verifyClipboardText } from '../src/logic/checks.js';
import { flaggedCount } from '../src/logic/columns.js';
import { sidebarEntries } from '../src/logic/facets.js';
import { filteredFiles } from '../src/logic/filter.js';
import { exportRows } from '../src/flows/export_flow.js';

const record = (fields = {}) => ({
  parseError: '', invoiceType: '电子发票（普通发票）', invoiceTypeCode: '32', invoiceCode: '',
  invoiceNumber: '24442000000012345678', invoiceDate: '2024-03-15', amount: 100, taxAmount: 6, totalAmount: 106,
  sellerName: '深圳云帆', buyerName: '广州穗达', ...fields,
});

// a: two findings; b: verified, no finding; c: a failed verification and a finding;
// d: a recognition error (its stale entry counts nowhere); e: nothing at all.
function library() {
  const state = createState();
  for (const name of ['a', 'b', 'c', 'd', 'e']) {
    const path = `/lib/${name}.pdf`;
    state.files.push({ name: `${name}.pdf`, path, extension: '.pdf', subDir: '' });
    state.parsedData.set(path, record(name === 'd' ? { parseError: '解析失败' } : { sellerName: `卖方${name}` }));
  }
  state.checks = checksMap({
    '/lib/a.pdf': {
      findings: [{ code: 'buyer-mismatch', text: '购买方与本单位不符' }, { code: 'future-date', text: '开票日期晚于今天' }],
      verifyStatus: 'unverified', verifyTime: '', verifyMessage: '',
    },
    '/lib/b.pdf': { findings: [], verifyStatus: 'verified', verifyTime: '2024-03-20 10:00:00', verifyMessage: '' },
    '/lib/c.pdf': {
      findings: [{ code: 'sum-mismatch', text: '金额与税额之和不等于价税合计' }],
      verifyStatus: 'failed', verifyTime: '2024-03-20 10:01:00', verifyMessage: '查无此票',
    },
    '/lib/d.pdf': { findings: [{ code: 'duplicate', text: '重复发票（另见 a.pdf）' }], verifyStatus: 'verified' },
    '/lib/x.pdf': 'not an entry',
  });
  return state;
}

const names = (files) => files.map((f) => f.name);

describe('the "异常" segment', () => {
  it('lists and counts the files with at least one finding, under the other filters too', () => {
    const state = library();
    expect(flaggedCount(state.files, state.parsedData, state.checks)).toBe(2);
    state.filter = 'flagged';
    expect(names(filteredFiles(state))).toEqual(['a.pdf', 'c.pdf']);
    state.sellerFilter = '卖方c';
    expect(names(filteredFiles(state))).toEqual(['c.pdf']);
    state.sellerFilter = '';
    state.checks = new Map();
    expect(filteredFiles(state)).toEqual([]);
    expect(flaggedCount(state.files, state.parsedData, state.checks)).toBe(0);
  });
});

describe('the "查验状态" facet', () => {
  it('counts each status over the usable records and narrows the list to the one chosen', () => {
    const state = library();
    expect(sidebarEntries(state).facets.verifyFilter).toEqual({
      total: 4,
      entries: [{ value: '未查验', count: 2 }, { value: '查验异常', count: 1 }, { value: '已查验', count: 1 }],
    });
    state.verifyFilter = '未查验';
    expect(names(filteredFiles(state))).toEqual(['a.pdf', 'e.pdf']);
    // The facet keeps every status under its own filter, and the others narrow to it.
    expect(sidebarEntries(state).facets.verifyFilter.total).toBe(4);
    expect(sidebarEntries(state).facets.sellerFilter.entries.map((e) => e.value)).toEqual(['卖方a', '卖方e']);
    state.filter = 'flagged';
    expect(names(filteredFiles(state))).toEqual(['a.pdf']);
  });

  it('is a column of the export', () => {
    const state = library();
    const rows = exportRows(state.files, state.parsedData, [{ key: 'fileName' }, { key: 'verify' }], state.checks);
    expect(rows.map((r) => r.verify)).toEqual(['未查验', '已查验', '查验异常', '', '未查验']);
  });
});

describe('去查验', () => {
  it.each([
    ['a fully digital invoice: number, date and total',
      record({ invoiceDate: '2024年3月5日' }), '发票号码: 24442000000012345678\n开票日期: 20240305\n价税合计: 106.00'],
    ['an older invoice: code, number, date, amount before tax and the check code\'s last six',
      record({ invoiceCode: '044031900111', invoiceNumber: '12345678', qrCheckCode: '12345678901234567890' }),
      '发票代码: 044031900111\n发票号码: 12345678\n开票日期: 20240315\n开具金额(不含税): 100.00\n校验码后6位: 567890'],
    ['fields not read are left out', record({ invoiceNumber: '', totalAmount: null }), '开票日期: 20240315'],
  ])('copies the fields the site asks for: %s', (_, rec, text) => {
    expect(verifyClipboardText(rec)).toBe(text);
  });
});
