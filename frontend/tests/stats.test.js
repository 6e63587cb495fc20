import { describe, expect, it } from 'vitest';
import {
  axisTicks, barWindow, buckets, chartModel, chartPoints, effectiveGranularity, FilesVersion, granularitySignature, labelWidth,
  metrics, nextGranularityState, shouldRotateLabels, typeGroups,
} from '../src/logic/chart.js';
import { formatChart, formatMoney } from '../src/logic/money.js';
import { createState } from '../src/core/store.js';

// A library from [path, record fields] pairs; a null record means "not recognised yet".
function library(rows) {
  const files = rows.map(([path]) => ({ path, name: path, subDir: '' }));
  const parsedData = new Map(rows.filter(([, rec]) => rec).map(([path, rec]) => [path, { parseError: '', ...rec }]));
  return { files, parsedData };
}

const pointsOf = (dates) => dates.map((key) => ({ key, total: 1 }));

describe('sums by invoice type', () => {
  it('groups in order of first occurrence and leaves out what has no usable type', () => {
    const { files, parsedData } = library([
      ['a', { invoiceType: '电子发票（普通发票）', totalAmount: 100.5 }],
      ['b', { invoiceType: '增值税电子专用发票', totalAmount: 2000 }],
      ['c', { invoiceType: '电子发票（普通发票）', totalAmount: '12' }], // text is no amount
      ['d', { invoiceType: '电子发票（普通发票）', totalAmount: null }],
      ['e', { invoiceType: '', totalAmount: 50 }],
      ['f', { invoiceType: '增值税电子专用发票', totalAmount: 9, parseError: '读取失败' }],
      ['g', null],
    ]);
    const groups = typeGroups(files, parsedData);
    expect(groups).toEqual([
      { type: '电子发票（普通发票）', count: 3, total: 100.5 },
      { type: '增值税电子专用发票', count: 1, total: 2000 },
    ]);
    expect(metrics(groups)).toEqual({ amount: 2100.5, count: 4 });
  });

  it.each([
    [1234.5, '¥1,234.50'],
    [1234567.891, '¥1,234,567.89'],
    [0.004, '¥0.00'],
    [0, '¥0.00'],
    [-80, '¥0.00'], // a negative sum (credit notes) shows as nothing
    [null, '¥0.00'],
    [undefined, '¥0.00'],
  ])('metric money %s → %s', (value, text) => {
    expect(formatMoney(value)).toBe(text);
  });

  it.each([
    [12345.6, '12,346'],
    [0.4, '0'],
    [0, '0'],
    [-3, '0'],
    [null, '0'],
  ])('chart money %s → %s', (value, text) => {
    expect(formatChart(value)).toBe(text);
  });
});

describe('chart points', () => {
  it('take usable records with a date, normalised, and a missing total as 0', () => {
    const { files, parsedData } = library([
      ['a', { invoiceDate: '2024年3月5日', totalAmount: 10 }],
      ['b', { invoiceDate: '20240306', totalAmount: null }],
      ['c', { invoiceDate: '', totalAmount: 10 }],
      ['d', { invoiceDate: '   ', totalAmount: 10 }],
      ['e', { invoiceDate: '2024-03-07', totalAmount: 10, parseError: 'x' }],
      ['f', null],
    ]);
    expect(chartPoints(files, parsedData)).toEqual([
      { key: '2024-03-05', total: 10 },
      { key: '2024-03-06', total: 0 },
    ]);
  });
});

describe('granularity', () => {
  it.each([
    ['two years open by year', ['2023-12-30', '2024-01-02'], 'auto', 'year'],
    ['one year, two months by month', ['2024-01-31', '2024-02-01'], 'auto', 'month'],
    ['one month by day', ['2024-03-05', '2024-03-05', '2024-03-20'], 'auto', 'day'],
    ['a single point by day', ['2024-03-05'], 'auto', 'day'],
    ['a chosen value holds', ['2023-12-30', '2024-01-02'], 'day', 'day'],
  ])('%s', (_, dates, chosen, expected) => {
    expect(effectiveGranularity(chosen, pointsOf(dates))).toBe(expected);
  });

  it('a choice survives a redraw under the same filters and is dropped by any other change', () => {
    const state = createState();
    state.files = [{ path: '/l/a.pdf', name: 'a.pdf', subDir: '' }, { path: '/l/b.pdf', name: 'b.pdf', subDir: '' }];
    // The signature before and after one change of the state, files followed as the view does.
    const signatures = (change) => {
      const versions = new FilesVersion();
      const before = granularitySignature(state, versions.of(state.files));
      const changed = { ...state, ...change };
      return [before, granularitySignature(changed, versions.of(changed.files))];
    };
    const [sig] = signatures({});
    expect(nextGranularityState('month', sig, sig)).toEqual({ chartGranularity: 'month', granularitySig: sig });

    const same = [
      { projectFilter: '*餐饮服务*餐饮服务' }, // the item-name filter is not part of it
      { files: [...state.files] }, // a sort that keeps the order
      { files: state.files.map((f) => ({ ...f })) }, // the same listing again
    ];
    for (const change of same) {
      const [before, after] = signatures(change);
      expect(after, JSON.stringify(change)).toBe(before);
    }

    const changes = [
      { files: [...state.files].reverse() }, // applySort reorders at the end of a pass
      { files: [state.files[0]] },
      { files: [state.files[0], { ...state.files[1], subDir: '2024' }] },
      { filter: 'duplicate' },
      { searchQuery: '云帆' },
      { searchField: 'sellerName' },
      { dateFilter: 'thisMonth' },
      { dateFrom: '2024-01-01' },
      { dateTo: '2024-01-31' },
      { folderFilter: '/' },
      { sellerFilter: 's' },
      { buyerFilter: 'b' },
      { typeFilter: 't' },
    ];
    for (const change of changes) {
      const [before, other] = signatures(change);
      expect(other, JSON.stringify(change)).not.toBe(before);
      expect(nextGranularityState('month', before, other)).toEqual({ chartGranularity: 'auto', granularitySig: other });
    }
    expect(nextGranularityState('auto', sig, 'x')).toEqual({ chartGranularity: 'auto', granularitySig: 'x' });
  });
});

describe('buckets and labels', () => {
  const labels = (dates, granularity) => chartModel(pointsOf(dates), granularity).bars.map((b) => b.label);

  it.each([
    ['years', ['2024-02-01', '2023-12-05'], 'year', ['2023年', '2024年']],
    ['months across years', ['2023-12-05', '2024-01-09'], 'month', ['2023/12', '2024/1']],
    ['months of one year', ['2024-03-05', '2024-11-09'], 'month', ['3月', '11月']],
    ['days of one month', ['2024-03-05', '2024-03-15'], 'day', ['5日', '15日']],
    ['days of one year', ['2024-03-05', '2024-04-15'], 'day', ['3/5', '4/15']],
    ['days across years', ['2023-12-05', '2024-01-09'], 'day', ['2023/12/5', '2024/1/9']],
    ['one day under year', ['2024-03-05'], 'year', ['2024年']],
  ])('%s', (_, dates, granularity, expected) => {
    expect(labels(dates, granularity)).toEqual(expected);
  });

  it('sums each bucket and orders them by key', () => {
    const points = [
      { key: '2024-03-20', total: 5 },
      { key: '2023-11-01', total: 1.5 },
      { key: '2024-03-01', total: 10 },
      { key: '2024-01-15', total: 0 },
    ];
    expect(buckets(points, 'month')).toEqual([
      { key: '2023-11', total: 1.5 },
      { key: '2024-01', total: 0 },
      { key: '2024-03', total: 15 },
    ]);
    expect(buckets(points, 'year').map((b) => b.total)).toEqual([1.5, 15]);
  });

  it('draws bars against the largest bucket; a date without a total gives an empty bar', () => {
    const model = chartModel([
      { key: '2024-03-05', total: 0 },
      { key: '2024-03-06', total: 12345 },
      { key: '2024-03-07', total: 4000 },
    ], 'day');
    expect(model.bars.map((b) => [b.value, b.percent])).toEqual([['¥0', 0], ['¥12,345', 100], ['¥4,000', 32]]);
    expect(model.ticks).toEqual(['0', '3,086', '6,173', '9,259', '12,345']);
  });

  it('with every total 0 the top is 1, the ticks read 0 0 1 1 1 and every bar is empty', () => {
    expect(axisTicks(1)).toEqual([0, 0, 1, 1, 1]);
    const model = chartModel([{ key: '2024-03-05', total: 0 }, { key: '2024-04-05', total: 0 }], 'month');
    expect(model.ticks).toEqual(['0', '0', '1', '1', '1']);
    expect(model.bars.map((b) => b.percent)).toEqual([0, 0]);
  });

  it('a negative bucket gets no bar and the top stays at least 1', () => {
    const model = chartModel([{ key: '2024-03-05', total: -50 }], 'day');
    expect(model.bars[0]).toMatchObject({ value: '¥0', percent: 0 });
    expect(model.ticks.at(-1)).toBe('1');
  });
});

describe('label rotation', () => {
  it.each([
    ['2024年', 34],
    ['2023/12/5', 54],
    ['15日', 22],
    ['', 0],
  ])('estimates %j as %d px', (text, width) => {
    expect(labelWidth(text)).toBe(width);
  });

  it('turns the labels exactly when a column is narrower than the widest label and 6 px', () => {
    const labels = ['2023年', '2024年']; // widest 34 px → each column needs 40 px
    expect(shouldRotateLabels(62 + 2 * 40, labels)).toBe(false);
    expect(shouldRotateLabels(62 + 2 * 40 - 1, labels)).toBe(true);
    expect(shouldRotateLabels(600, [])).toBe(false);
  });
});

describe('columns in the page', () => {
  it.each([
    // count, view width, scroll, pad → [first, end, fits]
    ['all fit and share the width', 10, 280, 0, 0, [0, 10, true]],
    ['one too many scrolls', 11, 280, 0, 0, [0, 11, false]],
    ['the left end', 1000, 280, 0, 0, [0, 22, false]],
    ['scrolled to the middle', 1000, 280, 2800, 0, [88, 122, false]],
    ['scrolled to the right end', 1000, 280, 27720, 0, [978, 1000, false]],
    ['turned labels start 28 px in', 1000, 280, 0, 28, [0, 21, false]],
  ])('%s', (_, count, width, scrollLeft, pad, [first, end, fits]) => {
    expect(barWindow(count, width, scrollLeft, { pad })).toEqual({ first, end, fits });
  });
});
