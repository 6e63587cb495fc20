// The page's layers, read from its source: who may import whom, who talks to the
// transport, and that views and flows change state only through the store's writers and
// never choose what to redraw.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(import.meta.dirname, '../src');

function sources(dir = SRC) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return e.name.endsWith('.js') ? [{ file: relative(SRC, path), text: readFileSync(path, 'utf8') }] : [];
  });
}

const importsOf = (text) => [...text.matchAll(/(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]\s*\)/g)]
  .map((m) => m[1] || m[2]);

// The folder a relative import lands in ("views", "core", ...), or null for a package.
function folderOf(file, spec) {
  if (!spec.startsWith('.')) return null;
  const parts = join(file, '..', spec).split('/');
  return parts.length > 1 ? parts[0] : '';
}

// Folder → the folders it must not import from.
const FORBIDDEN = {
  views: ['flows'],
  flows: ['views'],
  logic: ['core', 'views', 'flows', 'styles'],
  core: ['views', 'flows'],
};

// Texts the files a test picks must not hold.
const onlyBackend = (file) => file !== 'core/backend.js';
const viewsAndFlows = (file) => /^(views|flows)\/|^main\.js$/.test(file);
const CONFINED = [
  { what: 'the transport', pattern: /\bfetch\(|\bEventSource\b|messageHandlers|XMLHttpRequest|WebSocket/, applies: onlyBackend },
  { what: 'a redraw', pattern: /\.renderAll\(|\.applySort\(|computeDuplicates\(|dispatch\(\s*EV\.RENDER\b/, applies: viewsAndFlows },
  {
    what: 'a write past the store',
    pattern: /\bstate\.\w+(\.\w+)*\s*=[^=]|parsedData\.(set|delete|clear)\(|Object\.assign\((this\.)?state\b/,
    applies: viewsAndFlows,
  },
];

describe('the page layers', () => {
  const files = sources();

  it('keeps views, flows, logic and core apart', () => {
    const crossings = [];
    for (const { file, text } of files) {
      const forbidden = FORBIDDEN[file.split('/')[0]] || [];
      for (const spec of importsOf(text)) if (forbidden.includes(folderOf(file, spec))) crossings.push(`${file} → ${spec}`);
    }
    expect(crossings).toEqual([]);
  });

  it('leaves the transport to core/backend.js, and has views and flows only write through the store', () => {
    const found = [];
    for (const { file, text } of files) {
      for (const { what, pattern, applies } of CONFINED) {
        if (applies(file) && pattern.test(text)) found.push(`${file}: ${what}`);
      }
    }
    expect(found).toEqual([]);
  });

  it('finds the crossings it looks for', () => {
    expect(importsOf("import { A } from '../flows/a.js';\nconst x = import('../views/b.js');")).toEqual(['../flows/a.js', '../views/b.js']);
    expect(folderOf('views/list_view.js', '../flows/a.js')).toBe('flows');
    expect(folderOf('main.js', './core/store.js')).toBe('core');
    expect(CONFINED[2].pattern.test('this.state.files = []')).toBe(true);
    expect(CONFINED[2].pattern.test('if (state.files === x)')).toBe(false);
  });
});
