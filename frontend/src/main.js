// Wiring only: the page config, the bus, the store, the backend and one object per area.
import './styles/index.js';
import { backend as getBackend } from './core/backend.js';
import { EventBus } from './core/event_bus.js';
import { CMD } from './core/events.js';
import { getPageConfig } from './core/page_config.js';
import { STATE_CHANGED, Store } from './core/store.js';
import { loadPdfjs } from './core/pdf.js';
import { Workspace } from './core/workspace.js';
import { loadColumnChoice } from './core/columns_choice.js';
import { ShellView } from './views/shell_view.js';
import { TopbarView } from './views/topbar_view.js';
import { ToolbarView } from './views/toolbar_view.js';
import { ListView } from './views/list_view.js';
import { StatsView } from './views/stats_view.js';
import { SidebarView } from './views/sidebar_view.js';
import { DateRangeView } from './views/date_range_view.js';
import { DetailView } from './views/detail_view.js';
import { ProgressView } from './views/progress_view.js';
import { ServiceCardView } from './views/service_card_view.js';
import { PrintView } from './views/print_view.js';
import { TemplatesView } from './views/templates_view.js';
import { MailView } from './views/mail_view.js';
import { DetailFlow } from './flows/detail_flow.js';
import { ImportFlow } from './flows/import_flow.js';
import { RecognitionFlow } from './flows/recognition_flow.js';
import { RenameFlow } from './flows/rename_flow.js';
import { ExportFlow } from './flows/export_flow.js';
import { DeleteFlow } from './flows/delete_flow.js';
import { PrintFlow } from './flows/print_flow.js';
import { UpdateFlow } from './flows/update_flow.js';
import { WishFlow } from './flows/wish_flow.js';
import { ChecksFlow } from './flows/checks_flow.js';
import { MailFlow } from './flows/mail_flow.js';

// Before anything is drawn: the platform classes.
const nav = globalThis.navigator || {};
const platform = nav.platform || nav.userAgent || '';
if (/Win/.test(platform)) document.documentElement.classList.add('platform-windows');
if (/Mac|iPod|iPhone|iPad/.test(platform)) document.documentElement.classList.add('platform-darwin');

// The backend calls of the page services; the two update calls test that the bound
// method exists first.
function makeApis(backend) {
  const guarded = (name, missing) => async (...args) => {
    if (!(await backend.has(name))) throw new Error(missing);
    return backend.api[name](...args);
  };
  return {
    GetAppVersion: (...a) => backend.api.GetAppVersion(...a),
    SubmitWish: (...a) => backend.api.SubmitWish(...a),
    CheckAppUpdate: guarded('CheckAppUpdate', '检查更新接口未就绪，请重启应用'),
    StartAppUpdate: guarded('StartAppUpdate', '启动更新接口未就绪，请重启应用'),
  };
}

// Resolves once records reach the page (the stored records loaded at start).
function recordsLoaded(bus) {
  return new Promise((resolve) => {
    const off = bus.on(STATE_CHANGED, ({ keys }) => {
      if (!keys.includes('parsedData')) return;
      off();
      resolve();
    });
  });
}

// The library's listing and stored records are the longest wait of a large library's
// start: they are asked for first, all at once, and travel while the page builds its
// areas. A failure is reported where the answer is taken.
function askForLibrary(backend) {
  const dir = backend.api.GetLibraryDir();
  const listing = backend.api.ListLibraryFiles();
  const answer = backend.api.LoadParsedInvoiceTable();
  const records = dir.then((folder) => (folder ? { folder, answer } : null));
  for (const asked of [dir, listing, answer, records]) asked.catch(() => {});
  return { dir, listing, records };
}

function start() {
  const backend = getBackend();
  const library = askForLibrary(backend);
  const elements = getPageConfig(document);
  const bus = new EventBus();
  const store = new Store(bus);
  const { state } = store;
  const workspace = new Workspace({ bus, store });
  document.documentElement.classList.add(`mode-${backend.mode}`);

  // 1. Scale to the window; notices, loading overlay, drop hint and keys.
  const shell = new ShellView(elements.shell, { bus, store, backend, topbar: elements.topbar.appTopbar });
  const notify = shell.notify;
  const setLoading = (on) => shell.setLoading(on);

  // 2. The saved column choice.
  store.update({ visibleColumns: loadColumnChoice(state.visibleColumns) });

  // 3. Every area.
  const ctx = {
    state, elements, bus, store, backend, notify, setLoading,
    apis: makeApis(backend),
    services: { notice: shell.notice },
  };
  ctx.services.detail = new DetailFlow(ctx);
  const topbar = new TopbarView(elements.topbar, ctx);
  new ToolbarView(elements.toolbar, ctx);
  new ListView(elements.list, ctx);
  new StatsView(elements.stats, ctx);
  new SidebarView(elements.sidebar, ctx);
  new DateRangeView(elements.datePopup, ctx);
  new DetailView(elements.detail, ctx);
  new TemplatesView(elements, ctx);
  new ProgressView(elements.progress, ctx);
  new ServiceCardView(elements.serviceCard, ctx);
  new PrintView(elements, ctx);
  new MailView(elements, ctx);
  new ImportFlow(elements.toolbar, ctx);
  ctx.services.recognition = new RecognitionFlow(elements.progress, ctx);
  new RenameFlow(elements, ctx);
  new ExportFlow(elements, ctx);
  new DeleteFlow(elements, ctx);
  new PrintFlow(elements, ctx);
  new MailFlow(ctx);
  ctx.services.updater = new UpdateFlow(elements.update, ctx);
  ctx.services.wish = new WishFlow(elements.wish, ctx);
  ctx.services.checks = new ChecksFlow(ctx);

  // 4. The update check, not awaited.
  ctx.services.updater.bootstrapUpdateCheck();

  // 5. The version, not awaited.
  ctx.apis.GetAppVersion().then(
    (v) => topbar.showVersion(v),
    (err) => console.error('获取版本号失败', err),
  );

  // 6. The library (drawn as it arrives) and, when it holds files, a recognition pass.
  (async () => {
    try {
      const libraryDir = await library.dir;
      const stored = await library.records;
      const storedIn = stored && ctx.services.recognition.preloadCachedRecords(stored.folder, stored.answer);
      const files = (await library.listing) || [];
      // The files are first drawn with their stored records (the pass below takes them at
      // once): drawing a large library without them first would only delay them. Reading the
      // answers and drawing them are two tasks, so that neither holds the page long.
      await storedIn;
      await new Promise((resolve) => { setTimeout(resolve, 0); });
      store.update({ libraryDir, files });
    } catch (err) {
      console.error(err);
      notify('初始化应用库失败，请重启应用重试', 'error');
      store.update({ files: [] });
    }
    if (state.files.length && bus.has(CMD.PARSE_ALL)) {
      // Waits for the stored records, not for a recognition pass.
      await Promise.race([bus.request(CMD.PARSE_ALL).catch((err) => console.error(err)), recordsLoaded(bus)]);
    }
    // With the library drawn, the PDF renderer loads while nobody waits for it, so the
    // first detail opens without loading it.
    await workspace.drawn();
    setTimeout(() => loadPdfjs().catch((err) => console.error('PDF 渲染器加载失败', err)), 0);
  })();

  // For end-to-end tests and benchmarks (workspace.drawn() tells when a change is drawn).
  window.__ivbkPage = { ...ctx, workspace };
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
