// The custom date range popup — not built yet.
export class DateRangeView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
