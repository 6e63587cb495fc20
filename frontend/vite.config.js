// Builds the page into dist/: index.html, assets/ (script, style sheet, images, the PDF
// renderer's worker) and the renderer's data folders: cmaps/ (the packed CJK character
// maps), standard_fonts/ (the 14 standard PDF fonts, for invoices that do not embed them),
// wasm/ (its JBIG2 and JPEG 2000 decoders, for scanned pages) and iccs/.
import { cpSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { partials } from './vite-plugin-partials.js';

const here = dirname(fileURLToPath(import.meta.url));

const PDFJS_DATA = ['cmaps', 'standard_fonts', 'wasm', 'iccs'];

function copyPdfjsData() {
  let outDir = resolve(here, 'dist');
  return {
    name: 'ivbk-copy-pdfjs-data',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      for (const folder of PDFJS_DATA) {
        const from = resolve(here, 'node_modules/pdfjs-dist', folder);
        const to = resolve(outDir, folder);
        if (!existsSync(from)) throw new Error(`pdfjs-dist/${folder} missing: run scripts/setup`);
        mkdirSync(to, { recursive: true });
        cpSync(from, to, { recursive: true });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page is carried inside the executable: no source maps, one script module.
    sourcemap: false,
    assetsInlineLimit: 0,
  },
  plugins: [partials(here), copyPdfjsData()],
  test: {
    include: ['tests/**/*.test.js'],
    environment: 'node',
  },
});
