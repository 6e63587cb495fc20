import { describe, expect, it } from 'vitest';
import { collectDataTransfer, collectDropped, collectFiles } from '../src/core/upload_items.js';

const file = (name) => ({ isFile: true, isDirectory: false, name, file: (ok) => ok(`<${name}>`) });
// A folder whose reader hands out its children two at a time, as browsers do in batches.
const folder = (name, children) => ({
  isFile: false,
  isDirectory: true,
  name,
  createReader() {
    let at = 0;
    return {
      readEntries(ok) {
        const batch = children.slice(at, at + 2);
        at += 2;
        ok(batch);
      },
    };
  },
});

describe('upload plan', () => {
  it('keeps dropped folders as one entry with relative paths', async () => {
    const dropped = [
      file('loose.pdf'),
      folder('2024', [file('z.pdf'), folder('a', [file('b.pdf')]), file('c.txt')]),
      null,
      file('other.jpg'),
    ];
    expect(await collectDropped(dropped)).toEqual([
      { entry: 0, path: 'loose.pdf', file: '<loose.pdf>' },
      { entry: 1, path: '2024/a/b.pdf', file: '<b.pdf>' },
      { entry: 1, path: '2024/z.pdf', file: '<z.pdf>' },
      { entry: 1, path: '2024/c.txt', file: '<c.txt>' },
      { entry: 2, path: 'other.jpg', file: '<other.jpg>' },
    ]);
  });

  it('falls back to the plain file list when entries are not offered', async () => {
    const f1 = { name: 'a.pdf' };
    const f2 = { name: 'a.pdf' };
    expect(collectFiles([f1, f2])).toEqual([
      { entry: 0, path: 'a.pdf', file: f1 },
      { entry: 1, path: 'a.pdf', file: f2 },
    ]);
    const dt = { items: [{ kind: 'file', webkitGetAsEntry: () => null }], files: [f1] };
    expect(await collectDataTransfer(dt)).toEqual([{ entry: 0, path: 'a.pdf', file: f1 }]);
    expect(await collectDataTransfer({ items: [{ kind: 'string' }], files: [] })).toEqual([]);
  });
});

describe('drag hint', async () => {
  const { createDragTracker } = await import('../src/views/dropzone.js');
  it('stays while the drag moves between elements and goes when it leaves the window', () => {
    const classes = new Set();
    const body = { classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } };
    const t = createDragTracker(body);
    t.enter(); // window
    t.enter(); // child entered before the parent is left
    t.leave();
    expect(classes.has('is-dragging-files')).toBe(true);
    t.leave();
    expect(classes.has('is-dragging-files')).toBe(false);
    t.over(); // dragover alone (no enter seen) still shows the hint
    expect(classes.has('is-dragging-files')).toBe(true);
    t.clear();
    t.leave();
    expect(classes.has('is-dragging-files')).toBe(false);
  });
});
