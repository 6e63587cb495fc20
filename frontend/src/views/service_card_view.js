// The floating support card at the right edge: pointing at its button shows the contact
// card, and the button can be dragged up and down out of the way.
import { show } from '../core/dom.js';

export const HIDE_DELAY_MS = 200;
export const RELEASE_GRACE_MS = 50;
export const EDGE_MARGIN_PX = 16;

// The card's top for a drag: where it was when the press began, moved by the pointer,
// kept EDGE_MARGIN_PX inside the window with the card's own height.
export function dragTop(startTop, startY, pointerY, cardHeight, windowHeight) {
  const max = windowHeight - cardHeight - EDGE_MARGIN_PX;
  const top = startTop + (pointerY - startY);
  return Math.max(EDGE_MARGIN_PX, Math.min(max, top));
}

export class ServiceCardView {
  constructor({ serviceCard, serviceEntryBtn, serviceCardBody }, _ctx, win = window) {
    this.card = serviceCard;
    this.button = serviceEntryBtn;
    this.body = serviceCardBody;
    this.win = win;
    this.hideTimer = null;
    this.drag = null;
    this.releasedAt = -Infinity;
    if (!this.card || !this.button || !this.body) return;

    for (const target of [this.button, this.body]) {
      target.addEventListener('mouseenter', () => this.cancelHide());
      target.addEventListener('mouseleave', () => this.scheduleHide());
    }
    this.button.addEventListener('mouseenter', () => this.open());

    this.button.addEventListener('mousedown', (e) => this.startDrag(e));
    win.addEventListener('mousemove', (e) => this.moveDrag(e));
    win.addEventListener('mouseup', () => this.endDrag());
    win.addEventListener('blur', () => this.endDrag());
  }

  open() {
    this.cancelHide();
    show(this.body, true);
    this.placeBody();
  }

  cancelHide() {
    if (this.hideTimer !== null) this.win.clearTimeout(this.hideTimer);
    this.hideTimer = null;
  }

  scheduleHide() {
    if (this.drag || this.win.performance.now() - this.releasedAt < RELEASE_GRACE_MS) return;
    this.cancelHide();
    this.hideTimer = this.win.setTimeout(() => {
      this.hideTimer = null;
      if (!this.drag) show(this.body, false);
    }, HIDE_DELAY_MS);
  }

  startDrag(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    const rect = this.card.getBoundingClientRect();
    this.drag = { startY: e.clientY, startTop: rect.top };
    this.card.classList.add('is-dragging');
  }

  moveDrag(e) {
    if (!this.drag) return;
    const top = dragTop(this.drag.startTop, this.drag.startY, e.clientY, this.card.offsetHeight, this.win.innerHeight);
    // From the first move the card is placed by its top, no longer centred.
    this.card.style.top = `${top}px`;
    this.card.style.transform = 'none';
    if (!this.body.classList.contains('hidden')) this.placeBody();
  }

  endDrag() {
    if (!this.drag) return;
    this.drag = null;
    this.releasedAt = this.win.performance.now();
    this.card.classList.remove('is-dragging');
  }

  // The card's body opens beside the button, shifted so that it stays inside the window.
  placeBody() {
    const button = this.button.getBoundingClientRect();
    const height = this.body.offsetHeight;
    const wanted = button.top + button.height / 2 - height / 2;
    const top = Math.max(EDGE_MARGIN_PX, Math.min(this.win.innerHeight - height - EDGE_MARGIN_PX, wanted));
    const cardTop = this.card.getBoundingClientRect().top;
    this.body.style.top = `${top - cardTop}px`;
  }
}
