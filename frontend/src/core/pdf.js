// The page's PDF renderer: pdf.js, loaded on first use, parsing in its worker (a file of
// the page) with the packed CJK character maps from "/cmaps/".
export const CMAP_URL = '/cmaps/';

let loading = null;

export function loadPdfjs() {
  if (!loading) {
    loading = Promise.all([import('pdfjs-dist'), import('pdfjs-dist/build/pdf.worker.min.mjs?url')]).then(
      ([lib, worker]) => {
        lib.GlobalWorkerOptions.workerSrc = worker.default;
        // One worker for the page's life: starting one per document costs far more than
        // drawing the document (the worker script is over a megabyte), and destroying a
        // document leaves a shared worker running.
        lib.GlobalWorkerOptions.workerPort = new Worker(worker.default, { type: 'module' });
        return lib;
      },
    );
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

export function base64ToBytes(content) {
  const bin = atob(content);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

// Opens a document from its bytes; the caller destroys it (doc.destroy()).
export async function openPdf(bytes) {
  const lib = await loadPdfjs();
  // The page forbids eval: pdf.js is told so up front instead of finding out by trying.
  return lib.getDocument({
    data: bytes, cMapUrl: CMAP_URL, cMapPacked: true, useSystemFonts: true, disableFontFace: false,
    standardFontDataUrl: '/standard_fonts/', wasmUrl: '/wasm/', iccUrl: '/iccs/',
    isEvalSupported: false,
  }).promise;
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('PDF 渲染图片加载失败'));
    img.src = url;
  });
}

// Draws page `pageNumber` (from 1) at `scale` on white and loads it as a picture. The
// picture's object URL stays valid until the caller revokes it (URL.revokeObjectURL(img.src)),
// unless `revoke` asks to release it as soon as the picture has loaded.
export async function drawPage(doc, pageNumber, { scale = 3, revoke = false } = {}) {
  if (pageNumber > doc.numPages) throw new Error(`PDF 共 ${doc.numPages} 页，请求第 ${pageNumber} 页`);
  const page = await doc.getPage(pageNumber);
  const viewport = page.getViewport({ scale });
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  const context = canvas.getContext('2d');
  if (!context) throw new Error('无法创建画布');
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  try {
    await page.render({ canvasContext: context, canvas, viewport }).promise;
  } finally {
    page.cleanup();
  }
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png', 0.95));
  // A page at scale 3 holds megabytes of pixels: give them back before the next page.
  canvas.width = 0;
  canvas.height = 0;
  if (!blob || !blob.size) throw new Error('画布导出失败');
  const url = URL.createObjectURL(blob);
  try {
    const img = await loadImage(url);
    if (revoke) URL.revokeObjectURL(url);
    return img;
  } catch (err) {
    URL.revokeObjectURL(url);
    throw err;
  }
}

// The text of every page: each page's text items joined by line breaks, pages appended.
export async function documentText(doc) {
  let text = '';
  for (let n = 1; n <= doc.numPages; n += 1) {
    const page = await doc.getPage(n);
    const content = await page.getTextContent();
    text += content.items.map((item) => item.str).join('\n');
    page.cleanup();
  }
  return text;
}

// One page of a file's Base64 content as a loaded picture at scale 3; the document is
// closed again. The caller revokes the picture's object URL when it is done with it.
export async function renderPdfPage(content, pageNumber) {
  const doc = await openPdf(base64ToBytes(content));
  try {
    return await drawPage(doc, pageNumber, { scale: 3 });
  } finally {
    doc.destroy();
  }
}

// What one preview holds on to: the PDF document and the object URL of its drawn page.
// `release` gives both back; it is safe to call at any time, also while drawing.
export class PreviewHandle {
  doc = null;
  url = null;
  released = false;

  release() {
    this.released = true;
    if (this.url && this.url.startsWith('blob:')) URL.revokeObjectURL(this.url);
    this.url = null;
    const doc = this.doc;
    this.doc = null;
    // Destroying also stops a drawing still under way in the worker.
    doc?.destroy().catch((err) => console.error(err));
  }
}
