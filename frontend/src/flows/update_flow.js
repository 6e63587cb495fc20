// The update dialog (services.updater) — not built yet.
export class UpdateFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
// Placeholder until the update dialog exists: the start-up check does nothing.
UpdateFlow.prototype.bootstrapUpdateCheck = async function bootstrapUpdateCheck() {};
