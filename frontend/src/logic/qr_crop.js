// Where the page looks for an invoice QR code in a picture: issuers print it in the top-left
// corner, so growing top-left crops come first (a small crop decodes faster and keeps the
// seal and the tables out), then the whole picture.
export const QR_CROP_REGIONS = Object.freeze([
  Object.freeze({ width: 0.42, height: 0.42 }),
  Object.freeze({ width: 0.5, height: 0.5 }),
  Object.freeze({ width: 0.58, height: 0.46 }),
  Object.freeze({ width: 1, height: 1 }),
]);

// The crop of a W × H picture for one region, anchored at the top-left corner: whole
// pixels, at least one, never beyond the picture.
export function cropSize(width, height, region) {
  const side = (total, share) => Math.min(Math.max(1, Math.floor(total * share)), Math.max(1, Math.floor(total)));
  return { width: side(width, region.width), height: side(height, region.height) };
}
