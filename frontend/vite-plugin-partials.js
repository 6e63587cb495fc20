// index.html is put together from one markup file per area (partials/*.html): a line
// "<!-- @include partials/x.html -->" is replaced by that file's content.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const INCLUDE = /<!--\s*@include\s+(\S+)\s*-->/g;

export function expandIncludes(html, root, depth = 0) {
  if (depth > 4) throw new Error('partials nested too deeply');
  return html.replace(INCLUDE, (_, file) => expandIncludes(readFileSync(resolve(root, file), 'utf8'), root, depth + 1));
}

export function partials(root) {
  return {
    name: 'ivbk-partials',
    transformIndexHtml: { order: 'pre', handler: (html) => expandIncludes(html, root) },
  };
}
