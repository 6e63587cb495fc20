import { describe, expect, it } from 'vitest';
import { EventBus } from '../src/core/event_bus.js';
import { PreviewHandle } from '../src/core/pdf.js';
import { STATE_CHANGED, Store } from '../src/core/store.js';
import { DetailFlow } from '../src/flows/detail_flow.js';
import { amountToChinese } from '../src/logic/amount_words.js';
import { detailCellText, fieldValue, manualFieldSet } from '../src/logic/detail_fields.js';

describe('detail cells', () => {
  it('writes values as the dialog shows them', () => {
    const cases = [
      ['totalAmount', 106, '106.00'],
      ['amount', 0, '0.00'],
      ['taxAmount', null, ''],
      ['sellerName', undefined, ''],
      ['invoiceDate', '2024年3月5日', '2024-03-05'],
      ['invoiceDate', '20240305', '2024-03-05'],
      ['remarks', '', ''],
      ['invoiceNumber', '03661839', '03661839'],
    ];
    for (const [field, value, want] of cases) expect(detailCellText(field, value), `${field}=${value}`).toBe(want);
  });

  it('turns edited amounts into numbers or null and keeps other text as typed', () => {
    const cases = [
      ['amount', '1234.5', 1234.5],
      ['totalAmount', ' 0 ', 0],
      ['taxAmount', '-3.10', -3.1],
      ['amount', 'abc', null],
      ['amount', '12abc', null],
      ['amount', '1,234.00', null],
      ['amount', '', null],
      ['sellerName', ' 新名 ', ' 新名 '],
      ['invoiceDate', 'abc', 'abc'],
    ];
    for (const [field, text, want] of cases) expect(fieldValue(field, text), `${field}=${text}`).toBe(want);
  });

  it('reads the manual marks from a JSON list and ignores anything else', () => {
    const cases = [
      ['["sellerName","amount"]', ['sellerName', 'amount']],
      ['[]', []],
      ['not json', []],
      ['{"sellerName":1}', []],
      ['[1,"issuer"]', ['issuer']],
      [undefined, []],
      [null, []],
    ];
    for (const [raw, want] of cases) expect([...manualFieldSet(raw)], String(raw)).toEqual(want);
  });
});

// The detail flow with a stand-in backend: what the record holds and what the store
// announces (the redraw follows from that).
function setup({ failWith } = {}) {
  const bus = new EventBus();
  const store = new Store(bus);
  const path = '/lib/a.pdf';
  const record = { sourceFile: path, sellerName: '旧名', amount: 100, totalAmount: 106, totalAmountWords: '壹佰零陆元整', parseError: '' };
  store.update({
    files: [{ path, name: 'a.pdf' }],
    parsedData: new Map([[path, record]]),
    detailFile: path,
  });
  const calls = [];
  const changed = [];
  const notices = [];
  bus.on(STATE_CHANGED, (e) => { if (e.field) changed.push([e.field.key, store.state.parsedData.get(path)[e.field.key]]); });
  const backend = {
    api: {
      UpdateInvoiceField: async (...args) => {
        calls.push(args);
        if (failWith) throw new Error(failWith);
      },
    },
  };
  const flow = new DetailFlow({ bus, store, backend, notify: (text, kind) => notices.push([kind, text]) });
  return { flow, store, record, path, calls, changed, notices };
}

describe('a corrected total in words', () => {
  it('reads as the invoice prints it, by the rules of the backend', () => {
    const cases = [
      [0, '零元整'], [0.004, '零元整'], [0.5, '伍角'], [0.05, '伍分'], [1010, '壹仟零壹拾元整'],
      [10005000, '壹仟万伍仟元整'], [100010000, '壹亿零壹万元整'], [100.05, '壹佰元零伍分'], [100.5, '壹佰元伍角整'],
      [2.675, '贰元陆角捌分'], [123456789.12, '壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分'],
      [100000000000001, '壹佰万亿零壹元整'], [-100.5, '负壹佰元伍角整'], [null, ''], [Number.NaN, ''],
    ];
    for (const [amount, want] of cases) expect(amountToChinese(amount), String(amount)).toBe(want);
  });
});

describe('saving a corrected field', () => {
  it('writes the field, its manual mark and the words of a total through the store, then sends the text as typed', async () => {
    const t = setup();
    expect(await t.flow.saveFieldEdit('amount', 'abc')).toBe(true);
    expect(t.record.amount).toBeNull();
    expect(t.calls).toEqual([[t.path, 'amount', 'abc']]);
    expect(t.changed).toEqual([['amount', null], ['manualFields', '["amount"]']]);

    t.changed.length = 0;
    await t.flow.saveFieldEdit('totalAmount', '1779.2');
    expect(t.changed).toEqual([
      ['totalAmount', 1779.2], ['manualFields', '["amount","totalAmount"]'], ['totalAmountWords', '壹仟柒佰柒拾玖元贰角整'],
    ]);
    expect(t.notices).toEqual([]);
  });

  it('gives every written value back when the store refuses, and says so', async () => {
    const t = setup({ failWith: '数据库未初始化' });
    expect(await t.flow.saveFieldEdit('totalAmount', '5')).toBe(false);
    expect(t.record).toMatchObject({ totalAmount: 106, totalAmountWords: '壹佰零陆元整', manualFields: undefined });
    expect(t.notices).toEqual([['error', '保存 totalAmount 失败: 数据库未初始化']]);
  });

  it('refuses without an open invoice', async () => {
    const t = setup();
    t.store.update({ detailFile: null });
    expect(await t.flow.saveFieldEdit('sellerName', 'x')).toBe(false);
    expect(t.notices).toEqual([['error', '无法保存：未选中发票']]);
    expect(t.calls).toEqual([]);
    expect(t.record.sellerName).toBe('旧名');
  });
});

describe('pictures the backend makes', () => {
  const flowWith = (api) => new DetailFlow({ backend: { api } });

  it('shows an OFD page as an SVG image and gives the URL back on release', async () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg"><text>发票</text></svg>';
    const calls = [];
    const flow = flowWith({ RenderOFDPreview: async (p) => { calls.push(p); return svg; } });
    const handle = new PreviewHandle();
    const url = await flow.loadPreview('/lib/a.OFD', handle);
    expect(calls).toEqual(['/lib/a.OFD']);
    expect(url).toMatch(/^blob:/);
    const blob = await (await fetch(url)).blob();
    expect(blob.type).toBe('image/svg+xml');
    expect(await blob.text()).toBe(svg);
    handle.release();
    await expect(fetch(url)).rejects.toThrow();
  });

  it('gives no picture when the drawing fails or the dialog moved on', async () => {
    const failing = flowWith({ RenderOFDPreview: async () => { throw new Error('读取 OFD 文件失败: x'); } });
    const errors = [];
    const original = console.error;
    console.error = (...args) => errors.push(args);
    try {
      expect(await failing.loadPreview('/lib/a.ofd')).toBeNull();
      const released = new PreviewHandle();
      released.release();
      expect(await flowWith({ RenderOFDPreview: async () => '<svg/>' }).loadPreview('/lib/a.ofd', released)).toBeNull();
    } finally {
      console.error = original;
    }
    expect(errors.length).toBe(1);
  });

  it('lists the fields of an XML invoice, keeping only label and value texts', async () => {
    const flow = flowWith({
      ReadInvoiceXMLFields: async () => [
        { label: '发票号码', value: '24322000000489101796' }, null, { label: '金额', value: 5 }, { label: '备注', value: '' },
      ],
    });
    expect(await flow.loadXmlFields('/lib/a.xml')).toEqual([
      { label: '发票号码', value: '24322000000489101796' }, { label: '备注', value: '' },
    ]);
  });
});
