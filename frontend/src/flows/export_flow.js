// Export of the shown rows to a workbook — not built yet.
export class ExportFlow {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
