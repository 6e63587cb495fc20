// The page's PDF renderer: pdf.js with its worker and the packed CJK character maps,
// all served from the page's own files.
import * as pdfjsLib from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

pdfjsLib.GlobalWorkerOptions.workerSrc = workerUrl;

export const CMAP_URL = '/cmaps/';

export function loadPdf(data) {
  return pdfjsLib.getDocument({ data, cMapUrl: CMAP_URL, cMapPacked: true }).promise;
}

export { pdfjsLib };
