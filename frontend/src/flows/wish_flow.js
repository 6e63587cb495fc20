// The wish dialog (services.wish): a feature wish with an optional phone number, sent to
// the service through the backend, one submission at a time.
import { CMD } from '../core/events.js';
import { errorText, show } from '../core/dom.js';

export const WISH_MIN_LENGTH = 10;

// The page counts UTF-16 code units, as the text area does: a character outside the Basic
// Multilingual Plane counts twice. The backend counts characters and may still refuse.
export const isWishLongEnough = (wish) => String(wish ?? '').trim().length >= WISH_MIN_LENGTH;

export class WishFlow {
  constructor(elements, { bus, state, apis, services }) {
    Object.assign(this, { elements, state, apis, services });
    this.submitting = false;
    // Each opening or closing starts a new session; an answer for an older one does not
    // close or unlock the dialog the person is filling in now.
    this.session = 0;

    bus.handle(CMD.OPEN_WISH, () => this.openWishModal());
    bus.handle(CMD.ESCAPE_WISH, () => {
      if (!this.isOpen()) return false;
      this.closeWishModal();
      return true;
    });

    const { wishModal, wishCloseBtn, wishCancelBtn, wishSubmitBtn, wishFeatureInput } = elements;
    wishCloseBtn?.addEventListener('click', () => this.closeWishModal());
    wishCancelBtn?.addEventListener('click', () => this.closeWishModal());
    wishSubmitBtn?.addEventListener('click', () => this.submitWish());
    wishModal?.addEventListener('click', (e) => {
      if (e.target === wishModal) this.closeWishModal();
    });
    // The one-row text area grows with its text.
    // The error goes as soon as the text is long enough.
    wishFeatureInput?.addEventListener('input', () => {
      this.fitTextArea();
      if (isWishLongEnough(wishFeatureInput.value)) show(elements.wishErrorText, false);
    });
  }

  isOpen() {
    return Boolean(this.elements.wishModal && !this.elements.wishModal.classList.contains('hidden'));
  }

  reset() {
    const e = this.elements;
    if (e.wishFeatureInput) e.wishFeatureInput.value = '';
    if (e.wishPhoneInput) e.wishPhoneInput.value = '';
    this.fitTextArea();
    this.submitting = false;
    this.session += 1;
    if (e.wishSubmitBtn) e.wishSubmitBtn.disabled = false;
    show(e.wishErrorText, false);
  }

  openWishModal() {
    if (this.state.updater && this.state.updater.updating) return;
    this.reset();
    show(this.elements.wishModal, true);
    this.elements.wishFeatureInput?.focus();
  }

  closeWishModal() {
    this.reset();
    show(this.elements.wishModal, false);
  }

  async submitWish() {
    if (this.submitting) return;
    const e = this.elements;
    const wish = (e.wishFeatureInput?.value || '').trim();
    const phone = (e.wishPhoneInput?.value || '').trim();
    if (!isWishLongEnough(wish)) {
      show(e.wishErrorText, true);
      return;
    }
    show(e.wishErrorText, false);
    this.submitting = true;
    if (e.wishSubmitBtn) e.wishSubmitBtn.disabled = true;
    const session = this.session;
    try {
      await this.apis.SubmitWish(wish, phone);
      this.services.notice.success('感谢你的反馈，功能心愿已提交！', 2600);
      if (session === this.session) this.closeWishModal();
    } catch (err) {
      this.services.notice.error(`提交失败：${errorText(err)}`);
      if (session === this.session) {
        this.submitting = false;
        if (e.wishSubmitBtn) e.wishSubmitBtn.disabled = false;
      }
    }
  }

  fitTextArea() {
    const area = this.elements.wishFeatureInput;
    if (!area || !area.style) return;
    area.style.height = 'auto';
    if (area.scrollHeight) area.style.height = `${area.scrollHeight}px`;
  }
}
