// The recognition progress card — not built yet.
export class ProgressView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
