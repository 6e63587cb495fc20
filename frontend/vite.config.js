// Builds the page into dist/: index.html, assets/ (script, style sheet, images, the PDF
// renderer's worker) and cmaps/ (the packed CJK character maps the renderer loads).
import { cpSync, existsSync, mkdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { partials } from './vite-plugin-partials.js';

const here = dirname(fileURLToPath(import.meta.url));

function copyCMaps() {
  let outDir = resolve(here, 'dist');
  return {
    name: 'ivbk-copy-cmaps',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      const from = resolve(here, 'node_modules/pdfjs-dist/cmaps');
      const to = resolve(outDir, 'cmaps');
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
  plugins: [partials(here), copyCMaps()],
  test: {
    include: ['tests/**/*.test.js'],
    environment: 'node',
  },
});
