// Page start-up: look the elements up once, build the context, wire each area.
import './styles.css';
import { backend as getBackend } from './backend.js';
import { lookupElements } from './elements.js';
import { createState } from './state.js';
import { applyFit, watchResize } from './fit.js';
import { createNotify, createNoticeService } from './notice.js';
import { createSetLoading } from './loading.js';
import { initTopbar, showVersion } from './topbar.js';
import { initDropzone } from './dropzone.js';
import { renderFileList } from './fileList.js';
import { initImport, summariseImport } from './importFlow.js';
import './pdf.js';

const ua = navigator.userAgent || '';
if (/Win/.test(navigator.platform || ua)) document.documentElement.classList.add('platform-windows');
if (/Mac|iPod|iPhone|iPad/.test(navigator.platform || ua)) document.documentElement.classList.add('platform-darwin');

function start() {
  const backend = getBackend();
  const elements = lookupElements(document);
  const state = createState();
  const notify = createNotify(elements.globalNoticeHost);
  const ctx = {
    state,
    elements,
    backend,
    apis: backend.api,
    services: { notice: createNoticeService(elements.globalNoticeHost) },
    notify,
    setLoading: createSetLoading(elements),
  };
  document.documentElement.classList.add(`mode-${backend.mode}`);

  ctx.renderAll = () => renderFileList(ctx);
  ctx.refresh = async () => {
    state.files = (await backend.api.ListLibraryFiles()) || [];
    ctx.renderAll();
  };

  watchResize(window, () => applyFit(window, elements));
  initTopbar(ctx);
  const importFlow = initImport(ctx);
  initDropzone({
    win: window,
    doc: document,
    backend,
    onUploadError: (err) => notify(`导入失败: ${err.message || err}`, 'error'),
  });

  backend.on('app:import:start', () => ctx.setLoading(true));
  backend.on('app:import:done', async (result) => {
    ctx.setLoading(false);
    const s = summariseImport(result);
    notify(s.text, s.kind);
    try {
      await ctx.refresh();
    } catch (err) {
      notify(`刷新列表失败: ${err.message || err}`, 'error');
    }
  });

  document.addEventListener('keydown', (e) => {
    const inText = e.target && /^(INPUT|TEXTAREA)$/.test(e.target.tagName);
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'o' && !inText) {
      e.preventDefault();
      importFlow.startImport();
    }
  });

  showVersion(ctx);
  (async () => {
    try {
      state.libraryDir = await backend.api.GetLibraryDir();
      state.files = (await backend.api.ListLibraryFiles()) || [];
    } catch (err) {
      console.error(err);
      notify('初始化应用库失败，请重启应用重试', 'error');
    }
    ctx.renderAll();
  })();
  window.__ivbkPage = ctx;
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
