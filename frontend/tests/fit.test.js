import { expect, it } from 'vitest';
import { computeFit } from '../src/core/fit.js';

it('shrinks the layout as a whole below the design size, never so far that the list text reads below 12 px', () => {
  const least = 12 / 13;
  const cases = [
    // width, height, top bar → scale, laid-out width, laid-out height, narrow, short
    [1440, 1029, 35, 1, 1440, 994, false, false],
    [1920, 1080, 35, 1, 1920, 1045, false, false],
    [1600, 960, 35, 925 / 994, 1600 / (925 / 994), 994, false, false],
    // Below the readable scale the page is laid out in the room there is instead.
    [1440, 900, 35, least, 1440 / least, 865 / least, false, true],
    [1366, 768, 35, least, 1366 / least, 733 / least, false, true],
    [1200, 1200, 35, least, 1200 / least, 1165 / least, true, false],
  ];
  for (const [w, h, bar, scale, width, height, narrow, short] of cases) {
    const fit = computeFit(w, h, bar);
    expect(fit.scale, `${w}×${h}`).toBeCloseTo(scale, 9);
    expect(fit.width).toBeCloseTo(width, 6);
    expect(fit.height).toBeCloseTo(height, 6);
    expect([fit.narrow, fit.short], `${w}×${h}`).toEqual([narrow, short]);
  }
});
