// The detail's picture at full panel size and beyond: opened by a click on the picture or
// "放大", it fits the width first; the wheel zooms around the pointer, a drag pans,
// "适合宽度" and "100%" set the scale, and Escape or "返回" goes back to the fields.
const MIN_SCALE = 0.1;
const MAX_SCALE = 4;
const WHEEL_STEP = 1.15;

export class PictureZoom {
  constructor(elements, doc = document) {
    this.e = elements;
    this.scale = 1;
    const { invoiceDetailImage: picture, invoiceDetailZoomBtn: open, invoiceDetailZoomView: view } = elements;
    picture?.addEventListener('click', () => this.open());
    open?.addEventListener('click', () => this.open());
    elements.invoiceDetailZoomBack?.addEventListener('click', () => this.close());
    elements.invoiceDetailZoomFit?.addEventListener('click', () => this.zoomTo(this.fitScale()));
    elements.invoiceDetailZoomActual?.addEventListener('click', () => this.zoomTo(1));
    // Escape leaves the large picture before it closes the dialog.
    doc.addEventListener('keydown', (e) => {
      if (e.key !== 'Escape' || !this.isOpen() || e.isComposing) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      this.close();
    }, true);
    view?.addEventListener('wheel', (e) => {
      e.preventDefault();
      const factor = e.deltaY < 0 ? WHEEL_STEP : 1 / WHEEL_STEP;
      const box = view.getBoundingClientRect();
      this.zoomTo(this.scale * factor, { x: e.clientX - box.left, y: e.clientY - box.top });
    }, { passive: false });
    let drag = null;
    view?.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      drag = { x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
      view.setPointerCapture?.(e.pointerId);
      view.classList.add('is-dragging');
    });
    view?.addEventListener('pointermove', (e) => {
      if (!drag) return;
      view.scrollLeft = drag.left - (e.clientX - drag.x);
      view.scrollTop = drag.top - (e.clientY - drag.y);
    });
    const end = () => {
      drag = null;
      view?.classList.remove('is-dragging');
    };
    view?.addEventListener('pointerup', end);
    view?.addEventListener('pointercancel', end);
  }

  isOpen() {
    return Boolean(this.e.invoiceDetailZoom) && !this.e.invoiceDetailZoom.classList.contains('hidden');
  }

  // The picture's own width in pixels.
  naturalWidth() {
    return this.e.invoiceDetailZoomImage?.naturalWidth || this.e.invoiceDetailImage?.naturalWidth || 1;
  }

  fitScale() {
    const width = (this.e.invoiceDetailZoomView?.clientWidth || 600) - 2;
    return Math.min(MAX_SCALE, Math.max(MIN_SCALE, width / this.naturalWidth()));
  }

  open() {
    const src = this.e.invoiceDetailImage?.getAttribute('src');
    if (!src || !this.e.invoiceDetailZoom) return;
    this.e.invoiceDetailZoomImage.src = src;
    this.e.invoiceDetailZoom.classList.remove('hidden');
    this.zoomTo(this.fitScale());
    this.e.invoiceDetailZoomBack?.focus();
  }

  close() {
    if (!this.e.invoiceDetailZoom) return;
    this.e.invoiceDetailZoom.classList.add('hidden');
    this.e.invoiceDetailZoomImage?.removeAttribute('src');
  }

  // Sets the scale, keeping the point `at` of the view (its centre by default) on the
  // same spot of the picture.
  zoomTo(scale, at) {
    const view = this.e.invoiceDetailZoomView;
    const img = this.e.invoiceDetailZoomImage;
    if (!view || !img) return;
    const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
    const point = at || { x: view.clientWidth / 2, y: view.clientHeight / 2 };
    const ratio = next / this.scale;
    const left = (view.scrollLeft + point.x) * ratio - point.x;
    const top = (view.scrollTop + point.y) * ratio - point.y;
    this.scale = next;
    img.style.width = `${Math.round(this.naturalWidth() * next)}px`;
    view.scrollLeft = left;
    view.scrollTop = top;
    if (this.e.invoiceDetailZoomScale) this.e.invoiceDetailZoomScale.textContent = `${Math.round(next * 100)}%`;
  }
}
