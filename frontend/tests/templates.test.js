import { describe, expect, it } from 'vitest';
import {
  buildPreview, fillTemplate, folderPath, planOrganize, planRename, resultDetail, resultSummary, restoredSelection,
  RENAME_FIELDS, sanitizeName, baseName,
} from '../src/logic/templates.js';

const record = (fields = {}) => ({
  fileName: '发票.2024.pdf', fileExt: '.pdf', invoiceNumber: '24442000000012345678', invoiceCode: '',
  invoiceDate: '2024-03-05', invoiceType: '电子普通发票', invoiceTypeCode: '10', sellerName: '某某公司',
  sellerTaxId: '91440300MA5', buyerName: '买方', buyerTaxId: '91110000X', totalAmount: 106,
  amount: 100, taxAmount: 6, issuer: '张三', parseError: '', ...fields,
});

// A library of files with their records: [[name, recordFields]], paths under /lib.
function library(rows) {
  const files = [];
  const parsedData = new Map();
  for (const [name, fields] of rows) {
    const path = `/lib/${name}`;
    const ext = name.includes('.') ? name.slice(name.lastIndexOf('.')).toLowerCase() : '';
    files.push({ name, path, extension: ext, subDir: '' });
    parsedData.set(path, record({ fileName: name, ...fields }));
  }
  return { files, parsedData };
}

describe('fillTemplate', () => {
  it('fills every placeholder from the record', () => {
    const rec = record();
    const cases = [
      ['{originalName}', '发票.2024'],
      ['{invoiceNumber}-{invoiceNumber}', '24442000000012345678-24442000000012345678'],
      ['{invoiceDate}', '2024-03-05'],
      ['{year}/{month}', '2024/03'],
      ['{yearMonth}', '2024年03月'],
      ['{invoiceType}_{invoiceCode}', '电子普通发票_'],
      ['{sellerName}|{sellerTaxId}|{buyerName}|{buyerTaxId}|{issuer}', '某某公司|91440300MA5|买方|91110000X|张三'],
      ['{totalAmount}_{amount}_{taxAmount}', '106.00_100.00_6.00'],
      ['{fileExt}', '.pdf'],
      ['前缀{unknown}', '前缀{unknown}'],
    ];
    for (const [template, expected] of cases) expect(fillTemplate(template, rec), template).toBe(expected);
  });

  it('fills the trip of a ticket; several flights do not open folder levels', () => {
    const rail = record({ passengerName: '林小舟', tripNumber: 'G1752', departurePlace: '娄底南', arrivalPlace: '湘潭北', travelDate: '2025-02-20' });
    const air = record({ tripNumber: 'LT5101/LT5233', departurePlace: '北京', arrivalPlace: '昆明' });
    const cases = [
      [rail, '{passengerName}_{tripNumber}', '林小舟_G1752'],
      [rail, '{trip}|{travelDate}', 'G1752 娄底南→湘潭北|2025-02-20'],
      [air, '{tripNumber}', 'LT5101-LT5233'],
      [record(), '{passengerName}{trip}{travelDate}', ''],
    ];
    for (const [rec, template, expected] of cases) expect(fillTemplate(template, rec), template).toBe(expected);
    expect(folderPath('{trip}', air)).toBe('LT5101-LT5233_北京→昆明');
  });

  it('gives empty text for absent values and keeps a zero amount', () => {
    const rec = record({
      invoiceDate: '', sellerName: null, totalAmount: null, amount: undefined, taxAmount: 0, fileExt: '',
      fileName: 'noext',
    });
    expect(fillTemplate('{year}|{month}|{yearMonth}|{invoiceDate}', rec)).toBe('|||');
    expect(fillTemplate('{sellerName}|{totalAmount}|{amount}|{taxAmount}|{fileExt}', rec)).toBe('|||0.00|');
    expect(fillTemplate('{originalName}', rec)).toBe('noext');
  });

  it('puts values in literally, even when they look like replacement patterns', () => {
    expect(fillTemplate('{sellerName}', record({ sellerName: "A$&B$'C$1" }))).toBe("A$&B$'C$1");
  });

  it('fills placeholders in a fixed order, so an earlier value can hold a later placeholder', () => {
    // {originalName} comes first: its text is filled again by {sellerName}; the reverse is not.
    expect(fillTemplate('{originalName}', record({ fileName: '{sellerName}.pdf' }))).toBe('某某公司');
    expect(fillTemplate('{sellerName}', record({ sellerName: '{originalName}' }))).toBe('{originalName}');
  });
});

describe('sanitizeName', () => {
  it.each([
    ['某某公司/分部', '某某公司_分部'],
    ['a<b>c:d"e/f\\g|h?i*j', 'a_b_c_d_e_f_g_h_i_j'],
    ['tab\there\u0001x\u001f', 'tab_here_x'],
    ['  全角\u3000空格 \u00a0 ', '全角_空格'],
    ['a__b___c', 'a_b_c'],
    ['_a_', 'a'],
    ['24442000000012345678__', '24442000000012345678'],
    ['', '_'],
    ['/ \\ ?', '_'],
    ['2024年03月.pdf', '2024年03月.pdf'],
  ])('%j → %j', (input, expected) => {
    expect(sanitizeName(input)).toBe(expected);
  });
});

describe('folderPath', () => {
  it.each([
    ['{year}/{month}', {}, '2024/03'],
    ['{year}/{month}', { invoiceDate: '' }, '_/_'],
    ['{sellerName}', { sellerName: '某某公司/分部' }, '某某公司/分部'],
    ['{sellerName}/{year}', { sellerName: 'a:b / c' }, 'a_b/c/2024'],
    ['{sellerName}', { sellerName: 'x\\y' }, 'x_y'],
    // A level that would stay in place or climb out of the library is made harmless.
    ['{sellerName}/{year}', { sellerName: '../..' }, '_/_/2024'],
    ['{sellerName}', { sellerName: './a' }, '_/a'],
    ['{sellerName}', { sellerName: '...' }, '...'],
  ])('%s with %j → %s', (template, fields, expected) => {
    expect(folderPath(template, record(fields))).toBe(expected);
  });
});

describe('planRename', () => {
  const plan = (...args) => planRename(...args).requests;

  it('builds the name from number and seller, a slash becoming "_", and leaves out the extension', () => {
    const { files, parsedData } = library([['a.pdf', { sellerName: '某某公司/分部' }]]);
    expect(plan('{invoiceNumber}_{sellerName}', files, parsedData)).toEqual([
      { oldPath: '/lib/a.pdf', newName: '24442000000012345678_某某公司_分部' },
    ]);
  });

  it('makes names unique within the batch per extension: A, A(2), A(3)', () => {
    const { files, parsedData } = library([
      ['1.pdf', {}], ['2.pdf', {}], ['3.png', {}], ['4.pdf', {}], ['5.pdf', { sellerName: 'A(2)' }],
    ]);
    const names = plan('A', files.slice(0, 4), parsedData).map((r) => r.newName);
    expect(names).toEqual(['A', 'A(2)', 'A', 'A(3)']);
    // A name that is itself "A(2)" but was already handed out moves on as well.
    const mixed = plan('{sellerName}', [files[0], files[1], files[4]], parsedData);
    expect(mixed.map((r) => r.newName)).toEqual(['某某公司', '某某公司(2)', 'A(2)']);
  });

  it('keeps a name a file already has and never hands out a name another file still holds', () => {
    // The batch run once before: A.pdf and A(2).pdf hold the names; the list order changed.
    const { files, parsedData } = library([['A(2).pdf', {}], ['A.pdf', {}], ['x.pdf', {}], ['A(3).pdf', { parseError: '无法识别' }]]);
    const candidates = files.slice(0, 3);
    expect(plan('A', candidates, parsedData, files)).toEqual([
      { oldPath: '/lib/A(2).pdf', newName: 'A(2)' },
      { oldPath: '/lib/A.pdf', newName: 'A' },
      // A(3).pdf is held by a file outside the batch.
      { oldPath: '/lib/x.pdf', newName: 'A(4)' },
    ]);
    // The same name in another folder is no clash.
    files.push({ name: 'B.pdf', path: '/lib/2024/B.pdf', extension: '.pdf', subDir: '2024' });
    expect(plan('B', files.slice(2, 3), parsedData, files)).toEqual([{ oldPath: '/lib/x.pdf', newName: 'B' }]);
  });

  it('skips files whose name fills to nothing and says so, and does nothing for a blank template', () => {
    const { files, parsedData } = library([
      ['a.pdf', { sellerName: '', issuer: '' }], ['b.pdf', { sellerName: ' / ', issuer: ' ' }], ['c.pdf', {}],
    ]);
    const { requests, skipped } = planRename('{sellerName}_{issuer}', files, parsedData);
    expect(requests).toEqual([{ oldPath: '/lib/c.pdf', newName: '某某公司_张三' }]);
    expect(skipped.map((s) => [s.file.name, s.reason])).toEqual([['a.pdf', '跳过（所选字段为空）'], ['b.pdf', '跳过（所选字段为空）']]);
    // The preview says it before the run, instead of a name "_.pdf".
    expect(buildPreview('rename', '{sellerName}_{issuer}', files, parsedData).entries.map((e) => e.missingText || e.target))
      .toEqual(['跳过（所选字段为空）', '跳过（所选字段为空）', '某某公司_张三.pdf']);
    expect(planRename('  ', files, parsedData)).toEqual({ requests: [], skipped: [] });
  });

  it('keeps the extension text in the name when the extension field is chosen', () => {
    const { files, parsedData } = library([['a.pdf', {}]]);
    expect(plan('{invoiceNumber}_{fileExt}', files, parsedData)[0].newName).toBe('24442000000012345678_.pdf');
  });
});

describe('planOrganize', () => {
  it('sends every file to its folder under the library and skips a second file bound for the same target', () => {
    const { files, parsedData } = library([
      ['a.pdf', {}], ['b.pdf', { invoiceDate: '' }], ['c.pdf', { invoiceDate: '2024-03-20' }],
    ]);
    // Same name as a.pdf, in another folder of the library, same month: it collides.
    files.push({ name: 'a.pdf', path: '/lib/old/a.pdf', extension: '.pdf', subDir: 'old' });
    parsedData.set('/lib/old/a.pdf', record({ invoiceDate: '2024-03-31' }));
    const { requests, skipped } = planOrganize('{year}/{month}', files, parsedData, '/lib');
    expect(requests).toEqual([
      { oldPath: '/lib/a.pdf', subDir: '2024/03', baseDir: '/lib' },
      { oldPath: '/lib/b.pdf', subDir: '_/_', baseDir: '/lib' },
      { oldPath: '/lib/c.pdf', subDir: '2024/03', baseDir: '/lib' },
    ]);
    expect(skipped.map((f) => f.path)).toEqual(['/lib/old/a.pdf']);
  });

  it('does nothing for a blank template', () => {
    const { files, parsedData } = library([['a.pdf', {}]]);
    expect(planOrganize('', files, parsedData, '/lib')).toEqual({ requests: [], skipped: [] });
  });
});

describe('buildPreview', () => {
  it('shows the new name with the extension, and dims a record with missing fields', () => {
    const { files, parsedData } = library([
      ['a.pdf', { sellerName: '某某公司/分部' }],
      // Incomplete (no type code) and its seller is missing: cannot be named.
      ['b.pdf', { sellerName: '', invoiceTypeCode: '' }],
      // Complete records are shown even when a chosen field is empty.
      ['c.PNG', { sellerName: '' }],
    ]);
    const preview = buildPreview('rename', '{invoiceNumber}_{sellerName}', files, parsedData);
    expect(preview.entries).toEqual([
      { name: 'a.pdf', status: 'ok', target: '24442000000012345678_某某公司_分部.pdf' },
      { name: 'b.pdf', status: 'missing', missingText: '⚠ 未识别（部分字段缺失，无法生成文件名）' },
      { name: 'c.PNG', status: 'ok', target: '24442000000012345678.png' },
    ]);
    expect(preview).toMatchObject({ repeat: false, canExecute: true, more: '' });
  });

  it('flags a repeated new name, and a repeated target path in the organize preview', () => {
    const { files, parsedData } = library([['a.pdf', {}], ['b.pdf', {}], ['b.png', {}]]);
    const rename = buildPreview('rename', '{sellerName}', files, parsedData);
    expect(rename.repeat).toBe(true);
    expect(buildPreview('rename', '{sellerName}', [files[0], files[2]], parsedData).repeat).toBe(false);

    files.push({ name: 'a.pdf', path: '/lib/x/a.pdf', extension: '.pdf', subDir: 'x' });
    parsedData.set('/lib/x/a.pdf', record());
    const organize = buildPreview('organize', '{year}/{month}', files, parsedData);
    expect(organize.entries.map((e) => [e.target, e.duplicate])).toEqual([
      ['2024/03', false], ['2024/03', false], ['2024/03', false], ['2024/03', true],
    ]);
  });

  it('asks for a choice while the template is blank and offers nothing to execute', () => {
    const { files, parsedData } = library([['a.pdf', {}], ['b.pdf', { invoiceTypeCode: '' }]]);
    const preview = buildPreview('organize', '', files, parsedData);
    // With nothing chosen every piece counts as filled, incomplete records included.
    expect(preview.entries.map((e) => e.status)).toEqual(['blank', 'blank']);
    expect(preview.canExecute).toBe(false);
  });

  it('shows ten entries and counts the rest', () => {
    const { files, parsedData } = library(Array.from({ length: 25 }, (_, i) => [`${i}.pdf`, {}]));
    const preview = buildPreview('organize', '{year}', files, parsedData);
    expect(preview.entries).toHaveLength(10);
    expect(preview.more).toBe('...还有 15 项');
    expect(buildPreview('organize', '{year}', files.slice(0, 10), parsedData).more).toBe('');
  });
});

describe('restoredSelection', () => {
  it('restores built-in fields in list order, then the custom texts', () => {
    expect(restoredSelection(RENAME_FIELDS, ['{sellerName}', '报销', '{invoiceNumber}'], ['报销', '备用']))
      .toEqual({ fields: ['{invoiceNumber}', '{sellerName}'], customs: ['报销', '备用'] });
  });
});

describe('result list', () => {
  it('counts successes and failures and names files by their last path component', () => {
    const ok = { oldPath: '/lib/a.pdf', newPath: '/lib/b.pdf' };
    const fail = { oldPath: 'C:\\lib\\c.pdf', newPath: '', error: '目标文件已存在: c.pdf' };
    expect(resultSummary([ok, ok])).toBe('共 2 项，成功 2 项');
    expect(resultSummary([ok, fail])).toBe('共 2 项，成功 1 项，失败 1 项');
    expect(resultSummary([ok, fail], 3)).toBe('共 5 项，成功 1 项，失败 1 项，跳过 3 项');
    const same = { oldPath: '/lib/a.pdf', newPath: '/lib/a.pdf' };
    const moved = { oldPath: '/lib/m.pdf', newPath: '/lib/2024/03/m.pdf' };
    expect([
      resultDetail('rename', ok, '/lib'), resultDetail('rename', same, '/lib'), resultDetail('rename', fail, '/lib'),
      resultDetail('organize', moved, '/lib/'), resultDetail('organize', { oldPath: 'C:\\l\\m.pdf', newPath: 'C:\\l\\2024\\m.pdf' }, 'C:\\l'),
    ]).toEqual(['b.pdf', '名称未变', '目标文件已存在: c.pdf', '2024/03/m.pdf', '2024/m.pdf']);
    expect([baseName(ok.newPath), baseName(fail.oldPath), baseName('')]).toEqual(['b.pdf', 'c.pdf', '']);
  });
});
