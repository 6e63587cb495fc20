// The recognition pass and library resync — not built yet.
export class RecognitionFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
