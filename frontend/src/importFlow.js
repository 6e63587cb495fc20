// Import from the button (or Ctrl+O): the native file dialog, or a file upload in
// browser mode.
import { collectFiles } from './upload.js';

export function summariseImport(result) {
  const imported = (result && result.imported) || [];
  const skipped = (result && result.skipped) || [];
  const errors = (result && result.errors) || [];
  const parts = [`已导入 ${imported.length} 个文件`];
  if (skipped.length) parts.push(`跳过 ${skipped.length} 个`);
  if (errors.length) parts.push(`失败 ${errors.length} 个`);
  return { text: parts.join('，'), kind: errors.length ? 'warning' : 'success' };
}

export function initImport(ctx) {
  const { elements, backend, notify, refresh, setLoading } = ctx;

  async function importNative() {
    const paths = await backend.api.OpenImportFilesDialog();
    if (!paths || !paths.length) return;
    setLoading(true);
    try {
      const result = await backend.api.ImportFiles(paths);
      const s = summariseImport(result);
      notify(s.text, s.kind);
      await refresh();
    } finally {
      setLoading(false);
    }
  }

  const input = elements.importFileInput;
  input?.addEventListener('change', async () => {
    const items = collectFiles(input.files);
    input.value = '';
    if (!items.length) return;
    try {
      await backend.uploadImport(items);
    } catch (err) {
      notify(`导入失败: ${err.message || err}`, 'error');
    }
  });

  async function startImport() {
    try {
      if (backend.mode === 'browser') input?.click();
      else await importNative();
    } catch (err) {
      notify(`导入失败: ${err.message || err}`, 'error');
    }
  }

  elements.importBtn?.addEventListener('click', startImport);
  return { startImport };
}
