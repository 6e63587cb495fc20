// The floating support card — not built yet.
export class ServiceCardView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
