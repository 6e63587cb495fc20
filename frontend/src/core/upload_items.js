// Browser mode stands in for the native file dialog and for drops by uploading the chosen
// files. Every chosen file or dropped folder is one entry; files keep their path relative
// to the dropped folder's parent ("2024/a/b.pdf"), so the import keeps the structure.

// FileSystemEntry trees (from DataTransferItem.webkitGetAsEntry) → [{ entry, path, file }].
export async function collectDropped(entries) {
  const items = [];
  let index = 0;
  for (const root of entries) {
    if (!root) continue;
    const entry = index++;
    await walk(root, root.name, async (path, file) => items.push({ entry, path, file }));
  }
  return items;
}

async function walk(node, path, add) {
  if (node.isFile) {
    const file = await new Promise((resolve, reject) => node.file(resolve, reject));
    await add(path, file);
    return;
  }
  if (!node.isDirectory) return;
  const reader = node.createReader();
  // readEntries hands out a folder in batches until it answers an empty one.
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (!batch.length) break;
    batch.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const child of batch) await walk(child, `${path}/${child.name}`, add);
  }
}

// Loose files (a file input, or a drop without entries) → one entry each.
export function collectFiles(files) {
  return Array.from(files || [], (file, entry) => ({ entry, path: file.name, file }));
}

// The dropped things of a DataTransfer, as entries when the browser offers them.
export async function collectDataTransfer(dt) {
  const items = Array.from(dt?.items || []).filter((i) => i.kind === 'file');
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (entries.length && entries.every(Boolean)) return collectDropped(entries);
  return collectFiles(dt?.files);
}
