import { describe, expect, it } from 'vitest';
import { EventBus } from '../src/core/event_bus.js';
import { EV } from '../src/core/events.js';
import { Store } from '../src/core/store.js';
import { DetailFlow, PreviewHandle } from '../src/flows/detail_flow.js';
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

// The detail flow with a stand-in backend: what the record, the list and the user see.
function setup({ failWith } = {}) {
  const bus = new EventBus();
  const store = new Store(bus);
  const path = '/lib/a.pdf';
  const record = { sourceFile: path, sellerName: '旧名', amount: 100, parseError: '' };
  store.update({
    files: [{ path, name: 'a.pdf' }],
    parsedData: new Map([[path, record]]),
    detailFile: path,
  });
  const calls = [];
  const rows = [];
  const footers = [];
  const notices = [];
  bus.on(EV.ROW_FIELD_CHANGED, (e) => rows.push({ ...e, value: store.state.parsedData.get(e.path)[e.field] }));
  const backend = {
    api: {
      UpdateInvoiceField: async (...args) => {
        calls.push(args);
        if (failWith) throw new Error(failWith);
      },
    },
  };
  const workspace = { filteredFiles: () => store.state.files, renderFooterTotals: (files) => footers.push(files.length) };
  const flow = new DetailFlow({ bus, store, workspace, backend, notify: (text, kind) => notices.push([kind, text]) });
  return { flow, store, record, path, calls, rows, footers, notices };
}

describe('saving a corrected field', () => {
  it('updates the record and the row, then sends the text as typed', async () => {
    const t = setup();
    expect(await t.flow.saveFieldEdit('amount', 'abc', '100.00')).toBe(true);
    expect(t.record.amount).toBeNull();
    expect(t.calls).toEqual([[t.path, 'amount', 'abc']]);
    expect(t.rows).toEqual([{ path: t.path, field: 'amount', value: null }]);
    expect(t.footers).toEqual([1]);
    expect(t.notices).toEqual([]);

    await t.flow.saveFieldEdit('sellerName', '新名', '旧名');
    expect(t.record.sellerName).toBe('新名');
    expect(t.footers).toEqual([1]); // text fields leave the footer alone
  });

  it('puts the old value back when the store refuses, and says so', async () => {
    const t = setup({ failWith: '数据库未初始化' });
    expect(await t.flow.saveFieldEdit('sellerName', '新名', '旧名')).toBe(false);
    expect(t.record.sellerName).toBe('旧名');
    expect(t.notices).toEqual([['error', '保存 sellerName 失败: 数据库未初始化']]);
    expect(t.rows.map((r) => r.value)).toEqual(['新名', '旧名']);

    await t.flow.saveFieldEdit('amount', '5', '');
    expect(t.record.amount).toBeNull(); // an empty old amount is no amount
    await t.flow.saveFieldEdit('totalAmount', '5', '106.00');
    expect(t.record.totalAmount).toBe(106);
    expect(t.footers).toEqual([1, 1, 1, 1]);
  });

  it('refuses without an open invoice', async () => {
    const t = setup();
    t.store.update({ detailFile: null });
    expect(await t.flow.saveFieldEdit('sellerName', 'x', '旧名')).toBe(false);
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
