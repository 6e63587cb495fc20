// Builds the page into dist/: index.html, assets/ (script, style sheet, images, the PDF
// renderer's worker) and cmaps/ (the packed CJK character maps the renderer loads).
import { cpSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

function copyCMaps() {
  return {
    name: 'ivbk-copy-cmaps',
    apply: 'build',
    closeBundle() {
      const from = resolve(here, 'node_modules/pdfjs-dist/cmaps');
      const to = resolve(here, 'dist/cmaps');
      if (!existsSync(from)) throw new Error('pdfjs-dist/cmaps missing: run scripts/setup');
      mkdirSync(to, { recursive: true });
      cpSync(from, to, { recursive: true });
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
  plugins: [copyCMaps()],
  test: {
    include: ['tests/**/*.test.js'],
    environment: 'node',
  },
});
