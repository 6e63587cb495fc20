// Lays the workspace out at no less than its design size and shrinks it as a whole when
// the window is smaller; never enlarges it. The scale is also published as the CSS
// variable --fit-scale, which the update and wish dialogs apply around their centre.
export const DESIGN_WIDTH = 1440;
export const DESIGN_HEIGHT = 994;

export function computeFit(windowWidth, windowHeight, topbarHeight) {
  const available = windowHeight - topbarHeight;
  const scale = Math.min(1, windowWidth / DESIGN_WIDTH, available / DESIGN_HEIGHT);
  return { scale, width: windowWidth / scale, height: available / scale };
}

export function fitToWindow(win, { topbar, frame }) {
  const { scale, width, height } = computeFit(win.innerWidth, win.innerHeight, topbar ? topbar.offsetHeight : 0);
  win.document.documentElement.style.setProperty('--fit-scale', String(scale));
  if (!frame) return;
  frame.style.width = `${width}px`;
  frame.style.height = `${height}px`;
  frame.style.transformOrigin = '0 0';
  frame.style.transform = `scale(${scale})`;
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
