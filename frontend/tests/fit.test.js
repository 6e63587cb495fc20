import { expect, it } from 'vitest';
import { computeFit } from '../src/core/fit.js';

it('shrinks the layout as a whole below the design size and never enlarges it', () => {
  const cases = [
    // width, height, top bar → scale, laid-out width, laid-out height
    [1440, 1029, 35, 1, 1440, 994],
    [1920, 1080, 35, 1, 1920, 1045],
    [1440, 900, 35, 865 / 994, 1440 / (865 / 994), 994],
    [1200, 1200, 35, 1200 / 1440, 1440, 1165 / (1200 / 1440)],
  ];
  for (const [w, h, bar, scale, width, height] of cases) {
    const fit = computeFit(w, h, bar);
    expect(fit.scale).toBeCloseTo(scale, 9);
    expect(fit.width).toBeCloseTo(width, 6);
    expect(fit.height).toBeCloseTo(height, 6);
  }
});
