// The statistics strip over the shown files: the two metrics, the sums by invoice type,
// and the chart of totals by year, month or day.
import { cloneTemplate, setText, show } from '../core/dom.js';
import { EV, RENDER_PARTS } from '../core/events.js';
import {
  FilesVersion, GRANULARITIES, MIN_COLUMN, barWindow, chartModel, chartPoints, effectiveGranularity, fillPercent,
  granularitySignature, labelWidth, metrics, nextGranularityState, sameChart, sameTypeGroups, shouldRotateLabels,
  typeGroups,
} from '../logic/chart.js';
import { formatMoney } from '../logic/money.js';

// Room the axis and paddings take from the chart's width, and the space before the first
// column when the labels are turned (the same figures as stats.css).
const AXIS_ROOM = 62;
const ROTATED_PAD = 28;

export class StatsView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
    this.bars = [];
    this.rotated = false;
    this.dense = false;
    this.width = 0; // the chart's width, followed as the layout changes
    this.viewWidth = 0; // the scrolling bar area's width
    this.scrollLeft = 0; // as the last scroll event reported it: drawing reads no layout
    this.shown = { first: 0, end: 0, fits: true }; // the columns in the page
    this.filesVersion = new FilesVersion();
    this.groups = null; // the type groups drawn
    this.model = null; // the chart drawn

    ctx.bus.on(EV.RENDER, ({ parts, filtered }) => {
      if (parts.has(RENDER_PARTS.STATS)) this.renderStats(filtered);
      else if (parts.has(RENDER_PARTS.CHART)) this.renderChart(filtered);
    });

    elements.granSeg?.addEventListener('click', (e) => {
      const item = e.target.closest('[data-granularity]');
      if (!item || !GRANULARITIES.includes(item.dataset.granularity)) return;
      ctx.store.update({ chartGranularity: item.dataset.granularity });
    });

    elements.chartBars?.addEventListener('scroll', () => {
      this.scrollLeft = elements.chartBars.scrollLeft;
      this.#drawColumns(false);
    }, { passive: true });

    // Sizes are read when the layout reports them, never forced in the middle of a redraw.
    if (typeof ResizeObserver === 'function') {
      const ro = new ResizeObserver(() => this.#fitLayout());
      if (elements.statsMonthChart) ro.observe(elements.statsMonthChart);
      if (elements.chartBars) ro.observe(elements.chartBars);
    }
  }

  renderStats(files) {
    const { state } = this.ctx;
    const { metricAmount, metricCount, statsTypeList } = this.elements;
    const groups = typeGroups(files, state.parsedData);
    const { amount, count } = metrics(groups);
    setChanged(metricAmount, formatMoney(amount));
    setChanged(metricCount, `${count} 张`);

    // A refresh that leaves the sums as they were leaves the list alone.
    if (statsTypeList && !(this.groups && sameTypeGroups(this.groups, groups))) {
      this.groups = groups;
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
          const name = item.querySelector('.stats-type-name');
          setText(name, g.type);
          name.title = g.type;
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
      this.bars = [];
      this.model = null;
      return;
    }

    // A granularity the user chose belongs to the filters it was chosen under.
    const sig = granularitySignature(state, this.filesVersion.of(state.files));
    const next = nextGranularityState(state.chartGranularity, state.granularitySig, sig);
    if (next.chartGranularity !== state.chartGranularity || next.granularitySig !== state.granularitySig) store.update(next);
    const granularity = effectiveGranularity(next.chartGranularity, points);
    const model = chartModel(points, granularity);

    if (granSeg) {
      granSeg.dataset.value = String(GRANULARITIES.indexOf(granularity));
      for (const item of granSeg.querySelectorAll('[data-granularity]')) {
        item.classList.toggle('active', item.dataset.granularity === granularity);
      }
    }

    chart?.classList.remove('is-empty');
    show(chartEmpty, false);
    // The same chart again (a refresh that moved no sum) keeps its columns and position.
    if (this.model && sameChart(this.model, model)) return;
    this.model = model;
    const ticks = document.createDocumentFragment();
    for (const t of model.ticks) {
      const tick = document.createElement('span');
      tick.className = 'chart-ytick';
      tick.textContent = t;
      ticks.append(tick);
    }
    chartYaxis?.replaceChildren(ticks);

    if (!this.width) this.width = chart?.clientWidth || 0;
    this.bars = model.bars;
    this.rotated = this.width > 0 && shouldRotateLabels(this.width, this.bars.map((b) => b.label));
    this.dense = this.#isDense();
    chart?.classList.toggle('has-rotated-labels', this.rotated);
    chart?.classList.toggle('is-dense', this.dense);
    // A chart wider than its box opens at its right end, on the newest columns. The
    // position is kept as the scroll events report it: reading it here would lay the
    // whole page out in the middle of a refresh.
    const view = this.viewWidth || Math.max(0, this.width - AXIS_ROOM) || 800;
    const pad = this.rotated ? ROTATED_PAD : 0;
    this.scrollLeft = Math.max(0, this.bars.length * MIN_COLUMN + pad - view);
    this.#drawColumns(true);
    if (chartBars) requestAnimationFrame(() => { chartBars.scrollLeft = chartBars.scrollWidth; });
  }

  // A day chart over years has hundreds of columns; only those in view (and a margin)
  // are in the page, between two spacers that keep the scroll width of all of them.
  #drawColumns(force) {
    const { chartBars } = this.elements;
    if (!chartBars || !this.bars.length) return;
    const view = this.viewWidth || Math.max(0, this.width - AXIS_ROOM) || 800;
    const pad = this.rotated ? ROTATED_PAD : 0;
    const want = barWindow(this.bars.length, view, this.scrollLeft, { pad });
    if (!force) {
      // Keep what is there while the columns in view are all drawn.
      const inView = barWindow(this.bars.length, view, this.scrollLeft, { pad, overscan: 0 });
      if (want.fits === this.shown.fits && inView.first >= this.shown.first && inView.end <= this.shown.end) return;
    }
    this.shown = want;
    chartBars.classList.toggle('is-scrolling', !want.fits);

    const out = document.createDocumentFragment();
    if (!want.fits) out.append(spacer(want.first));
    const labelClass = this.rotated ? 'vbar-label vbar-label--rotate' : 'vbar-label';
    // Cloned from one prepared column: col > track > fill > value, col > label > text.
    const proto = (this.columnPrototype ||= cloneTemplate('vbar-col-template').firstElementChild);
    for (let i = want.first; i < want.end; i++) {
      const bar = this.bars[i];
      const col = proto.cloneNode(true);
      const fill = col.firstElementChild.firstElementChild;
      const label = col.lastElementChild;
      col.title = `${bar.label}  ${bar.value}`;
      fill.style.height = `${bar.percent}%`;
      fill.firstElementChild.textContent = bar.value;
      label.className = labelClass;
      label.firstElementChild.textContent = bar.label;
      out.append(col);
    }
    if (!want.fits) out.append(spacer(this.bars.length - want.end));
    chartBars.replaceChildren(out);
  }

  // Value labels wider than their column would run into each other; they then show for
  // the column under the pointer only.
  #isDense() {
    let widest = 0;
    for (const b of this.bars) widest = Math.max(widest, labelWidth(b.value));
    const column = Math.max(MIN_COLUMN, (this.width - AXIS_ROOM) / this.bars.length);
    return column < widest;
  }

  #fitLayout() {
    const { statsMonthChart: chart, chartBars } = this.elements;
    if (!chart || !chartBars) return;
    // A sideways scroll bar takes room under the tracks; the axis moves up with them.
    const scrollbar = Math.max(0, chartBars.offsetHeight - chartBars.clientHeight);
    chart.style.setProperty('--chart-scrollbar', `${scrollbar}px`);
    const width = chart.clientWidth;
    const viewWidth = chartBars.clientWidth;
    if (!width || (width === this.width && viewWidth === this.viewWidth)) return;
    this.width = width;
    this.viewWidth = viewWidth;
    if (!this.bars.length) return;
    const rotate = shouldRotateLabels(width, this.bars.map((b) => b.label));
    const dense = this.#isDense();
    if (rotate !== this.rotated || dense !== this.dense) {
      this.rotated = rotate;
      this.dense = dense;
      chart.classList.toggle('has-rotated-labels', rotate);
      chart.classList.toggle('is-dense', dense);
      this.#drawColumns(true);
    } else {
      this.#drawColumns(false);
    }
  }
}

// Text that did not change is not written again: a write lays its box out anew.
function setChanged(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function spacer(columns) {
  const el = document.createElement('div');
  el.className = 'vbar-spacer';
  el.style.width = `${columns * MIN_COLUMN}px`;
  return el;
}
