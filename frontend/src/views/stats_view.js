// The statistics strip: metrics, type list and chart — not built yet.
export class StatsView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
