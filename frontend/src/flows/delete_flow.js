// Delete one file and clear the shown files — not built yet.
export class DeleteFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
