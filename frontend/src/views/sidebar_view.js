// The sidebar: date presets, folder list and facet lists — not built yet.
export class SidebarView {
  constructor(elements, ctx) {
    this.elements = elements;
    this.ctx = ctx;
  }
}
