// The floating recognition progress card: count, the file being read and a bar.
import { EV } from '../core/events.js';
import { setText, show } from '../core/dom.js';

export class ProgressView {
  constructor(elements, { bus }) {
    this.elements = elements;
    bus.on(EV.PARSE_PROGRESS, (p) => this.render(p));
  }

  // { visible, count, text, percent }: each part given is drawn, the others stay.
  render({ visible, count, text, percent } = {}) {
    const { parseProgress, parseProgressCount, parseProgressText, parseProgressBarInner } = this.elements;
    if (count !== undefined) setText(parseProgressCount, count);
    if (text !== undefined) {
      setText(parseProgressText, text);
      if (parseProgressText) parseProgressText.title = text;
    }
    if (percent !== undefined && parseProgressBarInner) parseProgressBarInner.style.width = `${percent}%`;
    if (visible !== undefined) show(parseProgress, visible);
  }
}
