// The wish dialog (services.wish) — not built yet.
export class WishFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
