// The statistics strip over the shown files: the two metrics, the sums by invoice type,
// and the chart of totals by year, month or day.
import { cloneTemplate, setText, show } from '../core/dom.js';
import { EV, RENDER_PARTS } from '../core/events.js';
import {
  GRANULARITIES, chartModel, chartPoints, effectiveGranularity, fillPercent, granularitySignature,
  labelWidth, metrics, nextGranularityState, shouldRotateLabels, typeGroups,
} from '../logic/chart.js';
import { formatMoney } from '../logic/money.js';

export class StatsView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
    this.labels = [];
    this.values = [];

    ctx.bus.on(EV.RENDER, ({ parts, filtered }) => {
      if (!parts.has(RENDER_PARTS.STATS)) return;
      this.renderStats(filtered);
    });

    // A chosen granularity redraws the chart alone.
    elements.granSeg?.addEventListener('click', (e) => {
      const item = e.target.closest('[data-granularity]');
      if (!item || !GRANULARITIES.includes(item.dataset.granularity)) return;
      ctx.store.update({ chartGranularity: item.dataset.granularity });
      this.renderChart(ctx.workspace.filteredFiles());
    });

    // The chart's width decides whether the labels turn; follow it when the page resizes.
    const chart = elements.statsMonthChart;
    if (chart && typeof ResizeObserver === 'function') {
      new ResizeObserver(() => this.#fitLabels()).observe(chart);
    }
  }

  renderStats(files) {
    const { state } = this.ctx;
    const { metricAmount, metricCount, statsTypeList } = this.elements;
    const groups = typeGroups(files, state.parsedData);
    const { amount, count } = metrics(groups);
    setText(metricAmount, formatMoney(amount));
    setText(metricCount, `${count} 张`);

    if (statsTypeList) {
      if (!groups.length) {
        const empty = document.createElement('div');
        empty.className = 'stats-empty';
        empty.textContent = '暂无数据';
        statsTypeList.replaceChildren(empty);
      } else {
        let largest = 0;
        for (const g of groups) largest = Math.max(largest, g.total);
        const out = document.createDocumentFragment();
        for (const g of groups) {
          const item = cloneTemplate('stats-type-item-template');
          setText(item.querySelector('.stats-type-name'), g.type);
          item.querySelector('.stats-type-name').title = g.type;
          setText(item.querySelector('.stats-type-total'), formatMoney(g.total));
          setText(item.querySelector('.stats-type-count'), `${g.count} 张`);
          item.querySelector('.stats-type-bar-fill').style.width = `${fillPercent(g.total, largest)}%`;
          out.append(item);
        }
        statsTypeList.replaceChildren(out);
      }
    }
    this.renderChart(files);
  }

  renderChart(files) {
    const { state, store } = this.ctx;
    const { statsMonthChart: chart, chartYaxis, chartBars, chartEmpty, granSeg } = this.elements;
    const points = chartPoints(files, state.parsedData);
    if (!points.length) {
      chart?.classList.add('is-empty');
      chartYaxis?.replaceChildren();
      chartBars?.replaceChildren();
      show(chartEmpty, true);
      this.labels = [];
      this.values = [];
      return;
    }

    // A granularity the user chose belongs to the filters it was chosen under.
    const sig = granularitySignature(state);
    const next = nextGranularityState(state.chartGranularity, state.granularitySig, sig);
    store.update(next);
    const granularity = effectiveGranularity(next.chartGranularity, points);
    const model = chartModel(points, granularity);

    const position = GRANULARITIES.indexOf(granularity);
    if (granSeg) {
      granSeg.dataset.value = String(position);
      for (const item of granSeg.querySelectorAll('[data-granularity]')) {
        item.classList.toggle('active', item.dataset.granularity === granularity);
      }
    }

    chart?.classList.remove('is-empty');
    show(chartEmpty, false);
    const ticks = document.createDocumentFragment();
    for (const t of model.ticks) {
      const tick = document.createElement('span');
      tick.className = 'chart-ytick';
      tick.textContent = t;
      ticks.append(tick);
    }
    chartYaxis?.replaceChildren(ticks);

    const cols = document.createDocumentFragment();
    for (const bar of model.bars) {
      const col = cloneTemplate('vbar-col-template').firstElementChild;
      col.title = `${bar.label}  ${bar.value}`;
      col.querySelector('.vbar-fill').style.height = `${bar.percent}%`;
      setText(col.querySelector('.vbar-value'), bar.value);
      setText(col.querySelector('.vbar-label-text'), bar.label);
      cols.append(col);
    }
    chartBars?.replaceChildren(cols);
    chartBars?.scrollTo?.({ left: 0 });
    this.labels = model.bars.map((b) => b.label);
    this.values = model.bars.map((b) => b.value);
    this.#fitLabels();
  }

  // Turns every label when the widest does not fit its column, hides the value labels
  // (shown on hover) when they would run into each other, and lines the axis up with the
  // tracks when a sideways scroll bar takes room at the bottom.
  #fitLabels() {
    const { statsMonthChart: chart, chartBars } = this.elements;
    if (!chart || !chartBars || !this.labels.length) return;
    const width = chart.clientWidth;
    if (!width) return;
    const rotate = shouldRotateLabels(width, this.labels);
    for (const label of chartBars.querySelectorAll('.vbar-label')) label.classList.toggle('vbar-label--rotate', rotate);
    chart.classList.toggle('has-rotated-labels', rotate);
    let widestValue = 0;
    for (const v of this.values) widestValue = Math.max(widestValue, labelWidth(v));
    chart.classList.toggle('is-dense', (width - 62) / this.values.length < widestValue);
    const scrollbar = chartBars.offsetHeight - chartBars.clientHeight;
    chart.style.setProperty('--chart-scrollbar', `${Math.max(0, scrollbar)}px`);
  }
}
