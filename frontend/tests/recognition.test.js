import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyQrPayload, INVOICE_TYPE_NAMES, parseQrPayload } from '../src/logic/qr_payload.js';
import { amountFromText, applyTextRules, dateFromText, numberFromText } from '../src/logic/text_rules.js';
import { fileExtension, markUnrecognised, mergeBackendRecord, newRecord } from '../src/logic/recognition.js';
import { cropSize, QR_CROP_REGIONS } from '../src/logic/qr_crop.js';
import { EventBus } from '../src/core/event_bus.js';
import { EV } from '../src/core/events.js';
import { Store } from '../src/core/store.js';
import { Workspace } from '../src/core/workspace.js';
import {
  BACKEND_BATCH_FIRST, BACKEND_BATCH_MAX, BACKEND_CALLS, RecognitionFlow,
} from '../src/flows/recognition_flow.js';
import { READER_OPTIONS } from '../src/core/qr.js';
import { readFileSync } from 'node:fs';

describe('QR payload', () => {
  it('refuses a payload of fewer than six pieces', () => {
    for (const raw of ['01,10,044001900111,12345678,100.00', '', 'hello']) {
      expect(() => parseQrPayload(raw)).toThrow('发票二维码字段数量不足');
    }
  });

  it('reads a fully digital payload into the record, the amount being the total', () => {
    const rec = applyQrPayload(newRecord({ path: '/l/a.pdf', name: 'a.pdf' }),
      '01,32,,24442000000012345678,106.00,20240315,,C1A3');
    expect(rec).toMatchObject({
      invoiceType: '增值税电子普通发票', invoiceTypeCode: '32', qrInvoiceType: '32',
      invoiceCode: '', invoiceNumber: '24442000000012345678', qrInvoiceNumber: '24442000000012345678',
      invoiceDate: '2024-03-15', qrInvoiceDate: '2024-03-15',
      totalAmount: 106, qrInvoiceAmount: 106, parseMethod: 'frontend-qr', parseError: '',
      qrRawText: '01,32,,24442000000012345678,106.00,20240315,,C1A3',
    });
    expect(rec.amount).toBeUndefined();
  });

  it('puts the amount before tax of the older invoices into amount, every other code into the total', () => {
    const cases = [
      // type code, field the amount lands in, type name
      ['01', 'amount', '增值税专用发票'],
      ['04', 'amount', '增值税普通发票'],
      ['10', 'amount', '增值税电子普通发票'],
      ['11', 'amount', '增值税电子专用发票'],
      ['20', 'amount', '增值税电子专用发票'],
      ['03', 'totalAmount', '机动车销售统一发票'],
      ['14', 'totalAmount', '全电发票'],
      // fully digital invoices carry the names of their printed titles
      ['31', 'totalAmount', '增值税专用发票'],
      ['32', 'totalAmount', '增值税电子普通发票'],
      ['99', 'totalAmount', '99'],
    ];
    for (const [code, field, name] of cases) {
      const rec = applyQrPayload({}, ` 01 , ${code} ,033002000211,03661839, 510.68 ,20200723,12345,`);
      const other = field === 'amount' ? 'totalAmount' : 'amount';
      expect(rec[field], code).toBe(510.68);
      expect(rec[other], code).toBeUndefined();
      expect(rec.invoiceType, code).toBe(name);
    }
    expect(applyQrPayload({}, '01,,c,n,1.00,20240101').invoiceType).toBe('');
  });

  it('names every type code as the backend does', () => {
    // The backend's table, as its source writes it: {"01", "增值税专用发票"}, …
    const source = readFileSync(new URL('../../src/parser/types.cpp', import.meta.url), 'utf8');
    const table = source.slice(source.indexOf('invoiceTypeNames()'));
    const backend = Object.fromEntries([...table.matchAll(/\{"(\d{2})", "([^"]+)"\}/g)].map((m) => [m[1], m[2]]));
    expect(Object.keys(backend).length).toBeGreaterThan(10);
    expect(INVOICE_TYPE_NAMES).toEqual(backend);
  });

  it('keeps dates that are not eight digits and drops zero or unreadable amounts', () => {
    const cases = [
      // date piece, amount piece → date, amount
      ['20241108', '1046.40', '2024-11-08', 1046.4],
      ['2024-11-08', '0.00', '2024-11-08', null],
      ['2024118', 'abc', '2024118', null],
      ['', '', '', null],
      ['202411080', '12', '202411080', 12],
    ];
    for (const [date, amount, wantDate, wantAmount] of cases) {
      const rec = applyQrPayload({}, `01,32,,24332000000087654321,${amount},${date},`);
      expect(rec.invoiceDate, date).toBe(wantDate);
      expect(rec.qrInvoiceAmount, amount).toBe(wantAmount);
      expect(rec.totalAmount, amount).toBe(wantAmount);
    }
  });
});

describe('text rules', () => {
  it('takes the invoice number only from one distinct run of exactly 20 digits', () => {
    const a = '24442000000012345678';
    const b = '24442000000012345679';
    const cases = [
      [`发票号码：${a}`, a],
      [`${a}\n${a}`, a],
      [`${a}\n${b}`, ''],
      [`1${a}`, ''],
      [`${a}5`, ''],
      ['03661839', ''],
      ['', ''],
    ];
    for (const [text, want] of cases) expect(numberFromText(text), text).toBe(want);
  });

  it('reads one unambiguous date, dropping impossible months and days', () => {
    const cases = [
      ['开票日期：2024年03月15日', '2024-03-15'],
      ['2024 年 3 月\n5 日', '2024-03-05'],
      ['2024年3月5日 2024年03月05日', '2024-03-05'],
      ['2024年13月5日', ''],
      ['2024年13月5日 2024年12月5日', '2024-12-05'],
      ['2024年2月32日', ''],
      ['2024年0月10日', ''],
      ['2024年3月5日 2024年3月6日', ''],
      ['2024年3月5号', ''],
    ];
    for (const [text, want] of cases) expect(dateFromText(text), text).toBe(want);
  });

  it('reads the total after （小写） with thousands separators', () => {
    const cases = [
      ['价税合计（大写）壹仟贰佰叁拾肆元伍角整（小写）¥1,234.50', 1234.5],
      ['（小写）￥ 25254.62', 25254.62],
      ['（小写）\n¥12,345,678.90 （小写）¥1.00', 12345678.9],
      ['(小写)¥1046.40', null],
      ['（小写）¥1046.4', null],
      ['合计 ¥100.00', null],
    ];
    for (const [text, want] of cases) expect(amountFromText(text), text).toBe(want);
  });

  it('fills only the fields that are still empty', () => {
    const text = '24442000000012345678 2024年3月15日（小写）¥106.00';
    expect(applyTextRules({}, text)).toEqual({
      invoiceNumber: '24442000000012345678', invoiceDate: '2024-03-15', totalAmount: 106,
    });
    const held = { invoiceNumber: '1', invoiceDate: '2020-01-01', totalAmount: 0 };
    expect(applyTextRules({ ...held }, text)).toEqual(held);
  });
});

describe('backend supplement', () => {
  const backend = {
    buyerName: '广州穗达贸易有限公司', sellerName: '深圳市云帆信息技术有限公司', buyerTaxId: 'B', sellerTaxId: 'S',
    issuer: '王丽', projectName: '*现代服务*技术服务费', invoiceNumber: '24442000000012345678',
    invoiceDate: '2024-03-15', totalAmount: 106, amount: 100, taxAmount: 6, parseMethod: 'pdf-qr+text',
    parseError: '', invoiceCode: '044001900111', invoiceType: '增值税电子普通发票', invoiceTypeCode: '10',
    totalAmountWords: 'not taken',
  };

  it('fills every gap of a record the page could not read', () => {
    const rec = mergeBackendRecord(newRecord({ path: '/l/a.pdf', name: 'a.pdf' }), { ...backend, tripNumber: 'G1752' });
    const { totalAmountWords, parseError, ...taken } = backend;
    const trip = Object.fromEntries(['passengerName', 'passengerIdNumber', 'departurePlace', 'arrivalPlace', 'travelDate',
      'departureTime', 'seatClass', 'eTicketNumber'].map((k) => [k, '']));
    expect(rec).toEqual({ sourceFile: '/l/a.pdf', fileName: 'a.pdf', parseError: '', ...taken, ...trip, tripNumber: 'G1752' });
  });

  it('keeps what the page read, counting 0 as empty on both sides', () => {
    const rec = {
      sellerName: '页面', invoiceNumber: '111', invoiceDate: '', totalAmount: 0, amount: 50, taxAmount: null,
      invoiceType: '全电发票（专票）', invoiceTypeCode: '31', parseMethod: 'frontend-qr', parseError: '',
    };
    mergeBackendRecord(rec, { ...backend, taxAmount: 0, invoiceDate: '' });
    expect(rec).toMatchObject({
      sellerName: '页面', buyerName: '广州穗达贸易有限公司', invoiceNumber: '111', invoiceDate: '',
      totalAmount: 106, amount: 50, taxAmount: null, parseMethod: 'frontend-qr',
      invoiceType: '全电发票（专票）', invoiceTypeCode: '31', invoiceCode: '044001900111',
    });
  });

  it('gives empty text for parties the backend lacks and takes its error only without a method', () => {
    const failed = { parseMethod: 'none', parseError: '未从 PDF 中提取到发票信息' };
    const rec = mergeBackendRecord(newRecord({ path: '/l/x.pdf' }), failed);
    expect(rec).toMatchObject({ fileName: 'x.pdf', sellerName: '', issuer: '', parseMethod: 'none',
      parseError: '未从 PDF 中提取到发票信息' });
    expect(rec.invoiceNumber).toBeUndefined();
    const noMethod = mergeBackendRecord(newRecord({ path: '/l/x.pdf' }), { parseError: 'x' });
    expect(noMethod).toMatchObject({ parseMethod: 'none', parseError: 'x' });
    const read = mergeBackendRecord({ parseMethod: 'frontend-qr', parseError: '' }, failed);
    expect(read).toMatchObject({ parseMethod: 'frontend-qr', parseError: '' });
  });

  it('marks a record without number, date and total as unrecognised', () => {
    expect(markUnrecognised({ parseError: 'x' }).parseError).toBe('未识别到发票二维码');
    expect(markUnrecognised({ totalAmount: 0, parseError: '' }).parseError).toBe('');
    expect(markUnrecognised({ invoiceDate: '2024-01-01', parseError: '' }).parseError).toBe('');
  });
});

describe('files and crops', () => {
  it('takes the extension from the file name', () => {
    const cases = [
      ['/lib/a.PDF', 'pdf'], ['C:\\lib\\b.Jpeg', 'jpeg'], ['/lib/c.tar.ofd', 'ofd'], ['/lib/noext', ''],
      ['/lib.v2/noext', ''], ['/lib/d.pdf~', 'pdf'], ['/lib/e.', ''],
    ];
    for (const [path, want] of cases) expect(fileExtension(path), path).toBe(want);
  });

  it('crops the top-left corner in growing regions, whole pixels, within the picture', () => {
    expect(QR_CROP_REGIONS.map((r) => [r.width, r.height])).toEqual([[0.42, 0.42], [0.5, 0.5], [0.58, 0.46], [1, 1]]);
    const cases = [
      // width, height → crops in order
      [1785, 1190, [[749, 499], [892, 595], [1035, 547], [1785, 1190]]],
      [1, 1, [[1, 1], [1, 1], [1, 1], [1, 1]]],
      [3, 2, [[1, 1], [1, 1], [1, 1], [3, 2]]],
    ];
    for (const [w, h, want] of cases) {
      expect(QR_CROP_REGIONS.map((r) => cropSize(w, h, r)).map((c) => [c.width, c.height]), `${w}x${h}`).toEqual(want);
    }
  });
});

// The pass and the resync with a stand-in backend; the page's own reading of a file (pdf.js
// and the QR decoder) is replaced where a test needs it.
// Failures the flow only reports to the console stay out of the test output.
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
});

function makeFlow(answers = {}) {
  const bus = new EventBus();
  const store = new Store(bus);
  const workspace = new Workspace({ bus, store });
  const calls = [];
  const api = new Proxy({}, {
    get: (_, method) => async (...args) => {
      calls.push([method, ...args]);
      const answer = answers[method];
      return typeof answer === 'function' ? answer(...args) : answer;
    },
  });
  const progress = [];
  bus.on(EV.PARSE_PROGRESS, (p) => progress.push(p));
  const flow = new RecognitionFlow(null, { bus, store, workspace, backend: { api } });
  return { flow, store, bus, calls, progress, methods: () => calls.map((c) => c[0]) };
}

const entry = (name) => ({ path: `/lib/${name}`, name, extension: '.pdf', subDir: '' });
const stored = (name, extra = {}) => ({
  sourceFile: `/lib/${name}`, fileName: name, invoiceNumber: `n-${name}`, invoiceDate: '2024-01-02',
  invoiceTypeCode: '32', totalAmount: 1, parseError: '', parseMethod: 'pdf-qr+text', ...extra,
});

// The backend's table form of stored records: the keys once, each row the values.
const asTable = (records) => {
  const keys = [...new Set(records.flatMap(Object.keys))];
  return { keys, rows: records.map((r) => keys.map((k) => r[k] ?? null)) };
};

describe('recognition pass', () => {
  it('loads stored records and, when they cover every file, shows no card and saves nothing', async () => {
    const t = makeFlow({ LoadParsedInvoiceTable: asTable([stored('a.pdf'), stored('b.pdf'), { sourceFile: '' }]) });
    t.store.update({ libraryDir: '/lib', files: [entry('a.pdf'), entry('b.pdf')] });
    await t.flow.parseAll();
    expect(t.methods()).toEqual(['LoadParsedInvoiceTable']);
    expect(t.progress).toEqual([]);
    expect(t.store.state.parsedData.get('/lib/b.pdf')).toEqual(stored('b.pdf'));
    expect(t.store.state.parsedData.size).toBe(2);
    expect(t.store.state.isParsing).toBe(false);
  });

  it('has the backend store the files without a usable record in batches, then reads in the page only what is left', async () => {
    // 'old.pdf' is stored already; the backend cannot read 'x7.pdf', and 'c.pdf' is stored
    // with a correction that must win over the batch's record.
    const names = ['old.pdf', ...Array.from({ length: 2 * BACKEND_BATCH_FIRST + BACKEND_BATCH_MAX + 3 }, (_, i) => `x${i}.pdf`)];
    const files = names.map(entry);
    let inFlight = 0;
    let mostInFlight = 0;
    const batches = [];
    const stores = new Map([['/lib/old.pdf', stored('old.pdf')]]);
    const t = makeFlow({
      LoadParsedInvoiceTable: () => JSON.stringify([...stores.values()]),
      ParseAndSaveInvoices: async (paths) => {
        batches.push(paths);
        inFlight += 1;
        mostInFlight = Math.max(mostInFlight, inFlight);
        await new Promise((r) => setImmediate(r));
        inFlight -= 1;
        return paths.map((p) => {
          const name = p.split('/').pop();
          const rec = stored(name, name === 'x7.pdf' ? { parseError: '未提取到任何发票信息' } : {});
          if (!rec.parseError) stores.set(p, name === 'x1.pdf' ? { ...rec, sellerName: '改过的卖方' } : rec);
          return rec;
        });
      },
    });
    t.store.update({ libraryDir: '/lib', files });
    const seen = [];
    t.flow.recognizeFile = async (file) => {
      seen.push(file.name);
      return stored(file.name, { parseMethod: 'frontend-qr' });
    };
    await t.flow.parseAll();
    await new Promise((r) => setTimeout(r, 0));

    // Every waiting file went to the backend exactly once, never more than two calls at a
    // time; one file a worker at first, then (a quick backend) larger batches up to the cap.
    expect(batches.flat().sort()).toEqual(files.slice(1).map((f) => f.path).sort());
    expect(batches.slice(0, BACKEND_CALLS).map((b) => b.length)).toEqual([BACKEND_BATCH_FIRST, BACKEND_BATCH_FIRST]);
    expect(Math.max(...batches.map((b) => b.length))).toBe(BACKEND_BATCH_MAX);
    expect(mostInFlight).toBe(BACKEND_CALLS);
    // Stored records loaded after the batches; the page read only the file the backend could not.
    expect(t.methods().filter((m) => m !== 'ParseAndSaveInvoices')).toEqual(['LoadParsedInvoiceTable', 'LoadParsedInvoiceTable']);
    expect(t.methods().lastIndexOf('ParseAndSaveInvoices')).toBeLessThan(t.methods().lastIndexOf('LoadParsedInvoiceTable'));
    expect(seen).toEqual(['x7.pdf']);
    const { parsedData } = t.store.state;
    expect(parsedData.get('/lib/x1.pdf').sellerName).toBe('改过的卖方');
    expect(parsedData.get('/lib/x7.pdf').parseMethod).toBe('frontend-qr');
    expect(files.every((f) => parsedData.get(f.path) && !parsedData.get(f.path).parseError)).toBe(true);

    // The card: 0 first, then upwards batch by batch and file by file to N, then gone.
    const n = files.length;
    const counts = t.progress.filter((p) => p.count).map((p) => Number(p.count.split('/')[0]));
    expect(counts[0]).toBe(0);
    expect(counts.at(-1)).toBe(n);
    expect(counts.every((c, i) => i === 0 || c >= counts[i - 1])).toBe(true);
    expect(t.progress.filter((p) => p.count && p.text && !p.visible).length).toBe(batches.length + 1);
    expect(t.progress.find((p) => p.text === 'x7.pdf').count).toBe(`${n}/${n}`);
    expect(t.progress.at(-1)).toEqual({ visible: false });
    expect(t.store.state.isParsing).toBe(false);
  });

  it('reads the files of a failed batch in the page and saves just those at the end', async () => {
    const files = ['a.pdf', 'b.pdf'].map(entry);
    const t = makeFlow({
      LoadParsedInvoiceTable: '[]',
      ParseAndSaveInvoices: (paths) => {
        if (paths.length > 1) throw new Error('后端不可用');
        return null;
      },
    });
    t.store.update({ libraryDir: '/lib', files });
    const seen = [];
    t.flow.recognizeFile = async (file) => {
      seen.push([file.name, t.store.state.isParsing]);
      return stored(file.name);
    };
    await t.flow.parseAll();
    await new Promise((r) => setTimeout(r, 0));
    expect(seen).toEqual([['a.pdf', true], ['b.pdf', true]]);
    expect(t.methods()).toEqual(['LoadParsedInvoiceTable', 'ParseAndSaveInvoices', 'LoadParsedInvoiceTable', 'ParseAndSaveInvoices']);
    expect(t.calls.at(-1)).toEqual(['ParseAndSaveInvoices', ['/lib/a.pdf', '/lib/b.pdf'], '/lib']);
    expect(t.progress.filter((p) => p.count).map((p) => p.count)).toEqual(['0/2', '0/2', '1/2', '2/2', '2/2']);
  });

  it('saves the records of a large library in calls no larger than the pass makes', async () => {
    const files = Array.from({ length: 2 * BACKEND_BATCH_MAX + 8 }, (_, i) => entry(`f${i}.pdf`));
    const t = makeFlow();
    t.store.update({ libraryDir: '/lib', files });
    for (const f of files) t.store.state.parsedData.set(f.path, stored(f.name));
    await t.flow.saveRecords('/lib');
    expect(t.calls.map(([method, paths]) => [method, paths.length])).toEqual([
      ['ParseAndSaveInvoices', BACKEND_BATCH_MAX], ['ParseAndSaveInvoices', BACKEND_BATCH_MAX], ['ParseAndSaveInvoices', 8],
    ]);
    expect(t.calls.flatMap((c) => c[1])).toEqual(files.map((f) => f.path));
  });

  it('takes the stored records preloaded at start once, and asks afresh after that', async () => {
    let asked = 0;
    const t = makeFlow({ LoadParsedInvoiceTable: () => JSON.stringify([stored('a.pdf', { invoiceNumber: `n${++asked}` })]) });
    t.flow.preloadCachedRecords('/lib');
    t.store.update({ libraryDir: '/lib', files: [entry('a.pdf')] });
    await t.flow.parseAll();
    expect(t.methods()).toEqual(['LoadParsedInvoiceTable']);
    expect(t.store.state.parsedData.get('/lib/a.pdf').invoiceNumber).toBe('n1');
    await t.flow.parseAll();
    expect(t.store.state.parsedData.get('/lib/a.pdf').invoiceNumber).toBe('n2');

    // A preload for another folder is not taken for this one.
    t.flow.preloadCachedRecords('/other');
    await t.flow.loadCachedRecords('/lib');
    expect(t.methods()).toEqual(Array(4).fill('LoadParsedInvoiceTable'));
    expect(t.store.state.parsedData.get('/lib/a.pdf').invoiceNumber).toBe('n4');

    // Once the preloaded answer is in, a pass takes it in the same task: the files are
    // never drawn without their records.
    const u = makeFlow({ LoadParsedInvoiceTable: () => JSON.stringify([stored('a.pdf')]) });
    await u.flow.preloadCachedRecords('/lib');
    u.store.update({ libraryDir: '/lib', files: [entry('a.pdf')] });
    const pass = u.flow.parseAll();
    expect(u.store.state.parsedData.has('/lib/a.pdf')).toBe(true);
    await pass;
  });

  it('starts one pass at a time, and one more after it for a request made meanwhile', async () => {
    const t = makeFlow({ LoadParsedInvoiceTable: '[]', ParseAndSaveInvoices: (paths) => paths.map((p) => stored(p.split('/').pop())) });
    t.store.update({ libraryDir: '/lib', files: [entry('a.pdf')] });
    await Promise.all([t.flow.parseAll(), t.flow.parseAll(), t.flow.parseAll()]);
    // The second pass finds every file stored and stops after loading.
    expect(t.methods()).toEqual(['LoadParsedInvoiceTable', 'ParseAndSaveInvoices', 'LoadParsedInvoiceTable', 'LoadParsedInvoiceTable']);

    // A file imported while a pass runs is recognised by the pass queued after it.
    let release;
    const gate = new Promise((r) => { release = r; });
    const u = makeFlow({
      LoadParsedInvoiceTable: '[]',
      ParseAndSaveInvoices: async (paths) => { await gate; return paths.map((p) => stored(p.split('/').pop())); },
    });
    u.store.update({ libraryDir: '/lib', files: [entry('a.pdf')] });
    const first = u.flow.parseAll();
    while (!u.methods().includes('ParseAndSaveInvoices')) await new Promise((r) => setTimeout(r, 0));
    u.store.update({ files: [entry('a.pdf'), entry('b.pdf')] });
    const second = u.flow.parseAll();
    release();
    await Promise.all([first, second]);
    expect(u.store.state.parsedData.get('/lib/b.pdf')?.invoiceNumber).toBe('n-b.pdf');
    expect(u.store.state.isParsing).toBe(false);
  });

  it('survives stored records it cannot read', async () => {
    for (const answer of ['', 'not json', '{"a":1}', null]) {
      const t = makeFlow({ LoadParsedInvoiceTable: answer });
      t.store.update({ libraryDir: '/lib', files: [] });
      await t.flow.loadCachedRecords('/lib');
      expect(t.store.state.parsedData.size, String(answer)).toBe(0);
    }
    const t = makeFlow({ LoadParsedInvoiceTable: () => { throw new Error('数据库未初始化'); } });
    await expect(t.flow.loadCachedRecords('/lib')).resolves.toBeUndefined();
  });
});

describe('recognising one file', () => {
  const backendRecord = stored('a.pdf', {
    sellerName: '后端卖方', totalAmount: 106, amount: 100, taxAmount: 6, parseMethod: 'pdf-text',
  });

  it('fills the gaps of a QR reading from the backend, keeping the QR values', async () => {
    const t = makeFlow({ ParseInvoiceFiles: [backendRecord] });
    t.flow.readInvoice = async (_file, record) => applyQrPayload(record, '01,01,044001900111,12345678,90.00,20240105');
    const rec = await t.flow.recognizeFile(entry('a.pdf'));
    expect(rec).toMatchObject({
      parseMethod: 'frontend-qr', parseError: '', invoiceNumber: '12345678', invoiceDate: '2024-01-05',
      amount: 90, totalAmount: 106, taxAmount: 6, sellerName: '后端卖方', invoiceTypeCode: '01',
    });
    expect(t.calls).toEqual([['ParseInvoiceFiles', ['/lib/a.pdf']]]);
  });

  it('takes the backend record whole when the page fails, else keeps the failure', async () => {
    const short = makeFlow({ ParseInvoiceFiles: [backendRecord] });
    short.flow.readInvoice = async (_file, record) => applyQrPayload(record, '01,10,044001900111,12345678,100.00');
    expect(await short.flow.recognizeFile(entry('a.pdf'))).toBe(backendRecord);

    const unread = makeFlow({ ReadFileBase64: { name: 'a.pdf' }, ParseInvoiceFiles: null });
    expect(await unread.flow.recognizeFile(entry('a.pdf'))).toEqual({
      sourceFile: '/lib/a.pdf', fileName: 'a.pdf', parseMethod: 'none', parseError: '无法读取文件',
    });
  });

  it('takes the backend record of an OFD or XML file as it is, without reading the file', async () => {
    for (const name of ['a.ofd', 'b.XML']) {
      const own = stored(name, { invoiceCode: '052002100113', parseMethod: 'ofd-xml+text' });
      const t = makeFlow({ ParseInvoiceFiles: [own] });
      expect(await t.flow.recognizeFile(entry(name)), name).toBe(own);
      expect(t.methods()).toEqual(['ParseInvoiceFiles']);
    }
    const failing = makeFlow({ ParseInvoiceFiles: () => { throw new Error('后端不可用'); } });
    expect(await failing.flow.recognizeFile(entry('c.ofd'))).toEqual({
      sourceFile: '/lib/c.ofd', fileName: 'c.ofd', parseMethod: 'none', parseError: '后端不可用',
    });
    // A stored record that failed is not asked for again.
    const storedFailure = stored('d.ofd', { parseMethod: 'none', parseError: 'OFD 文件未识别到发票信息' });
    const again = makeFlow({ ParseInvoiceFiles: [stored('d.ofd')] });
    again.store.state.parsedData.set('/lib/d.ofd', storedFailure);
    expect(await again.flow.recognizeFile(entry('d.ofd'))).toBe(storedFailure);
    expect(again.methods()).toEqual([]);
  });

  it('marks a file unrecognised when neither the page nor the backend found number, date and total', async () => {
    const t = makeFlow({ ParseInvoiceFiles: () => { throw new Error('后端不可用'); } });
    t.flow.readInvoice = async () => {};
    const rec = await t.flow.recognizeFile(entry('a.pdf'));
    expect(rec).toMatchObject({ parseMethod: 'none', parseError: '未识别到发票二维码' });
  });
});

describe('library resync', () => {
  it('drops vanished files, takes moved records from the store and recognises only what is left', async () => {
    const t = makeFlow({
      ListLibraryFiles: [entry('a.pdf'), entry('2024/b.pdf'), entry('d.pdf')],
      LoadParsedInvoiceTable: () => JSON.stringify([stored('a.pdf'), stored('2024/b.pdf', { manualFields: '["sellerName"]' })]),
    });
    t.store.update({ libraryDir: '/lib', files: [entry('a.pdf'), entry('b.pdf')] });
    t.store.state.parsedData.set('/lib/b.pdf', stored('b.pdf'));
    const recognised = [];
    t.flow.recognizeFile = async (file) => {
      recognised.push([file.name, t.methods()]);
      return stored(file.name);
    };
    await t.flow.resyncLibrary();
    await new Promise((r) => setTimeout(r, 0));

    expect(recognised).toEqual([
      ['d.pdf', ['ListLibraryFiles', 'DeleteInvoicesBySourcePaths', 'LoadParsedInvoiceTable']],
    ]);
    expect(t.calls[1]).toEqual(['DeleteInvoicesBySourcePaths', ['/lib/b.pdf']]);
    const { parsedData, files } = t.store.state;
    expect([...parsedData.keys()].sort()).toEqual(['/lib/2024/b.pdf', '/lib/a.pdf', '/lib/d.pdf']);
    expect(parsedData.get('/lib/2024/b.pdf').manualFields).toBe('["sellerName"]');
    expect(files.map((f) => f.path).sort()).toEqual(['/lib/2024/b.pdf', '/lib/a.pdf', '/lib/d.pdf']);
    expect(t.methods().at(-1)).toBe('ParseAndSaveInvoices');
  });

  it('does nothing when the listing is unchanged or there is no library', async () => {
    const t = makeFlow({ ListLibraryFiles: [entry('b.pdf'), entry('a.pdf')] });
    t.store.update({ libraryDir: '/lib', files: [entry('a.pdf'), entry('b.pdf')] });
    await t.flow.resyncLibrary();
    expect(t.methods()).toEqual(['ListLibraryFiles']);
    t.store.update({ libraryDir: '' });
    await t.flow.resyncLibrary();
    expect(t.methods()).toEqual(['ListLibraryFiles']);
  });
});

describe('QR decoder settings', () => {
  // The WebAssembly files straight from the package: no page, no server.
  const instantiate = (sub) => {
    const bytes = readFileSync(new URL(`../node_modules/zxing-wasm/dist/${sub}/zxing_${sub}.wasm`, import.meta.url));
    return {
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(bytes, imports).then(({ instance }) => done(instance));
        return {};
      },
    };
  };

  // RGBA pixels of a QR code with a margin, dark on light or, inverted, light on dark.
  async function qrPixels(text, inverted) {
    const writer = await import('zxing-wasm/writer');
    writer.prepareZXingModule({ overrides: instantiate('writer') });
    const { symbol } = await writer.writeBarcode(text, { format: 'QRCode', scale: 1, addQuietZones: false });
    const module = 4;
    const margin = 24;
    const width = symbol.width * module + 2 * margin;
    const height = symbol.height * module + 2 * margin;
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const sx = Math.floor((x - margin) / module);
        const sy = Math.floor((y - margin) / module);
        const inside = sx >= 0 && sy >= 0 && sx < symbol.width && sy < symbol.height;
        const dark = inside && symbol.data[sy * symbol.width + sx] === 0;
        const v = dark !== inverted ? 0 : 255;
        data.set([v, v, v, 255], (y * width + x) * 4);
      }
    }
    return { data, width, height };
  }

  it('reads invoice QR codes in both brightness polarities', async () => {
    const reader = await import('zxing-wasm/reader');
    reader.prepareZXingModule({ overrides: instantiate('reader') });
    const payload = '01,32,,24442000000012345678,106.00,20240315,,C1A3';
    for (const inverted of [false, true]) {
      const results = await reader.readBarcodes(await qrPixels(payload, inverted), READER_OPTIONS);
      expect(results.map((r) => r.text), `inverted ${inverted}`).toEqual([payload]);
    }
  });
});
