// The page's QR decoder: ZXing compiled to WebAssembly, loaded on first use. Its .wasm file
// is one of the page's own files; nothing is fetched from anywhere else.
import { cropSize, QR_CROP_REGIONS } from '../logic/qr_crop.js';

// QR codes only; try harder, the hybrid binarizer, and both brightness polarities (some
// scans and screenshots show the code light on dark).
export const READER_OPTIONS = Object.freeze({
  formats: ['QRCode'],
  tryHarder: true,
  tryInvert: true,
  tryRotate: true,
  binarizer: 'LocalAverage',
  maxNumberOfSymbols: 1,
});

let loading = null;

export function loadQrReader() {
  if (!loading) {
    loading = Promise.all([import('zxing-wasm/reader'), import('zxing-wasm/reader/zxing_reader.wasm?url')]).then(
      ([zxing, wasm]) => {
        zxing.prepareZXingModule({
          overrides: { locateFile: (path, prefix) => (path.endsWith('.wasm') ? wasm.default : prefix + path) },
        });
        return zxing;
      },
    );
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

// The text of the first QR code in RGBA pixels, or "".
export async function decodePixels(imageData) {
  const zxing = await loadQrReader();
  const results = await zxing.readBarcodes(imageData, READER_OPTIONS);
  const hit = results.find((r) => r.isValid && r.text);
  return hit ? hit.text : '';
}

// Searches a loaded picture (an <img>) crop by crop: each crop is copied at full resolution
// onto a white canvas of its own size. `timing`, when given, gathers the milliseconds spent
// decoding. Resolves to the first non-empty text, or "".
export async function searchQr(picture, { timing } = {}) {
  const W = picture.naturalWidth || picture.width;
  const H = picture.naturalHeight || picture.height;
  if (!W || !H) return '';
  for (const region of QR_CROP_REGIONS) {
    const { width, height } = cropSize(W, H, region);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) continue;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(picture, 0, 0, width, height, 0, 0, width, height);
    const started = performance.now();
    const text = await decodePixels(context.getImageData(0, 0, width, height));
    if (timing) timing.decodeMs += performance.now() - started;
    canvas.width = 0;
    if (text) return text;
  }
  return '';
}
