// Rename and organize by field templates — not built yet.
export class RenameFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
