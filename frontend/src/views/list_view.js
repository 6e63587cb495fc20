// The invoice list: rows, empty states, footer totals — not built yet.
export class ListView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
