// The invoice detail dialog with preview and in-place corrections — not built yet.
export class DetailView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
