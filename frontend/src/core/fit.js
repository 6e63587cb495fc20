// Lays the workspace out at its design size and shrinks it as a whole when the window is
// smaller, but never so far that the list's 13 px text reads below 12 px: below that
// scale the page is laid out in the room there is (the list, the sidebar and the chart
// give way; styles/base.css) instead of shrinking further. Never enlarges. The scale is
// also published as the CSS variable --fit-scale, which the update and wish dialogs apply
// around their centre.
export const DESIGN_WIDTH = 1440;
export const DESIGN_HEIGHT = 994;
export const LIST_TEXT_PX = 13;
export const READABLE_PX = 12;
export const MIN_SCALE = READABLE_PX / LIST_TEXT_PX;

export function computeFit(windowWidth, windowHeight, topbarHeight) {
  const available = windowHeight - topbarHeight;
  const scale = Math.max(MIN_SCALE, Math.min(1, windowWidth / DESIGN_WIDTH, available / DESIGN_HEIGHT));
  const width = windowWidth / scale;
  const height = available / scale;
  return { scale, width, height, narrow: width < DESIGN_WIDTH - 0.5, short: height < DESIGN_HEIGHT - 0.5 };
}

export function fitToWindow(win, { topbar, frame }) {
  const { scale, width, height, narrow, short } = computeFit(win.innerWidth, win.innerHeight, topbar ? topbar.offsetHeight : 0);
  win.document.documentElement.style.setProperty('--fit-scale', String(scale));
  if (!frame) return;
  frame.style.width = `${width}px`;
  frame.style.height = `${height}px`;
  frame.style.transformOrigin = '0 0';
  frame.style.transform = `scale(${scale})`;
  frame.classList.toggle('is-narrow', narrow);
  frame.classList.toggle('is-short', short);
}

// Runs fn once now and again 16 ms after the last resize.
export function watchResize(win, fn, delay = 16) {
  let timer = null;
  fn();
  win.addEventListener('resize', () => {
    if (timer !== null) win.clearTimeout(timer);
    timer = win.setTimeout(() => {
      timer = null;
      fn();
    }, delay);
  });
}
