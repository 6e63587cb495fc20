// The list tool bar: actions, segment control, counters, sort, search, column menu — not built yet.
export class ToolbarView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
