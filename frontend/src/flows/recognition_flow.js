// The recognition pass of the page and the library resync after renames and moves.
//
// A pass takes the records the backend stored earlier and hands every file still without a
// usable one to the backend in batches, which recognises and stores them on its own workers
// (a few milliseconds a file, against a third of a second for the page's own reading). It
// then loads the stored records and recognises in the page only the files still without a
// usable record (the QR code from the picture or from each PDF page drawn, the PDF text for
// three key fields, the backend's recognition of that file for the rest): QR codes drawn
// as shapes, on a later page, or otherwise out of the backend's reach.
import { CMD, EV } from '../core/events.js';
import { errorText } from '../core/dom.js';
import { base64ToBytes, documentText, drawPage, openPdf } from '../core/pdf.js';
import { searchQr } from '../core/qr.js';
import { isUsable, storedRecordList } from '../logic/records.js';
import { applyQrPayload } from '../logic/qr_payload.js';
import { applyTextRules } from '../logic/text_rules.js';
import {
  fileExtension, IMAGE_LOAD_FAILED, markUnrecognised, mergeBackendRecord, newRecord, PARSE_FAILED, READ_FAILED,
} from '../logic/recognition.js';

// Calls of ParseAndSaveInvoices in flight at once: while one answer travels back and is
// stored, the backend's workers have the next batch. The first batch gives each of the
// backend's six workers one file; later ones are sized from the time a file took so far,
// so that an answer (and a move of the card) comes several times a second whatever the mix
// of files and the load of the machine.
export const BACKEND_CALLS = 2;
export const BACKEND_BATCH_FIRST = 6;
export const BACKEND_BATCH_MAX = 96;
const BACKEND_CALL_MS = 600;

// The page draws neither OFD nor XML: what the backend makes of such a file is its record.
const BACKEND_ONLY = new Set(['ofd', 'xml']);

function loadPicture(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(IMAGE_LOAD_FAILED));
    img.src = url;
  });
}

// Where the time of a pass goes; read by the benchmark and the end-to-end tests through
// the page's context (services.recognition.metrics).
function newMetrics() {
  return {
    startedAt: 0, endedAt: 0, files: 0, recognised: 0,
    stored: 0, storedAt: 0, loadedAt: 0, batches: 0,
    openMs: 0, drawMs: 0, decodeMs: 0, backendMs: 0, textMs: 0,
    draws: [], // { path, page } for every PDF page drawn
  };
}

export class RecognitionFlow {
  #starting = false;
  #again = false;
  #preloaded = null;

  constructor(_elements, { bus, store, backend }) {
    Object.assign(this, { bus, store, backend });
    this.metrics = newMetrics();
    bus.handle(CMD.PARSE_ALL, () => this.parseAll());
    bus.handle(CMD.RESYNC_LIBRARY, () => this.resyncLibrary());
  }

  get state() {
    return this.store.state;
  }

  // A backend call whose time counts as backend time.
  async call(method, ...args) {
    const started = performance.now();
    try {
      return await this.backend.api[method](...args);
    } finally {
      this.metrics.backendMs += performance.now() - started;
    }
  }

  progress(p) {
    this.bus.dispatch(EV.PARSE_PROGRESS, p);
  }

  // A request while a pass runs (files imported meanwhile) is not lost: one more pass
  // follows when the running one ends, over whatever is still waiting then.
  async parseAll() {
    // The flag of a pass is set only once the stored records are in; a second request
    // meanwhile must not start a second pass over the same files.
    if (this.state.isParsing || this.#starting) {
      this.#again = true;
      return;
    }
    try {
      await this.#pass();
    } finally {
      if (this.#again) {
        this.#again = false;
        await this.parseAll();
      }
    }
  }

  async #pass() {
    this.#starting = true;
    try {
      if (this.state.libraryDir) await this.loadCachedRecords(this.state.libraryDir);
      const { files, parsedData } = this.state;
      if (files.every((f) => isUsable(parsedData.get(f.path)))) return;
      this.store.update({ isParsing: true });
    } finally {
      this.#starting = false;
    }
    await this.runPass();
  }

  async runPass() {
    const list = [...this.state.files];
    const total = list.length;
    const folder = this.state.libraryDir;
    const usable = (f) => isUsable(this.state.parsedData.get(f.path));
    this.metrics = newMetrics();
    this.metrics.startedAt = performance.now();
    this.metrics.files = total;
    this.progress({ visible: true, count: `0/${total}`, text: '正在解析发票...', percent: 0 });
    const count = (done, text) => this.progress({ text, count: `${done}/${total}`, percent: Math.round((done / total) * 100) });
    let unsaved = [];
    try {
      // The backend first: the card counts the files that have a usable record so far.
      const waiting = list.filter((f) => !usable(f));
      if (folder && waiting.length) {
        let done = total - waiting.length;
        unsaved = await this.storeInBatches(waiting, folder, (batch, gained) => {
          done += gained;
          count(done, batch[batch.length - 1].name);
        });
        this.metrics.storedAt = performance.now();
        await this.loadCachedRecords(folder);
        this.metrics.loadedAt = performance.now();
      }
      // The page's own reading for what is left, counting on from there.
      let done = list.filter(usable).length;
      for (const file of list) {
        if (usable(file)) continue;
        done += 1;
        count(done, file.name);
        const record = await this.recognizeFile(file);
        this.store.setRecords([[file.path, record]]);
        this.metrics.recognised += 1;
      }
    } finally {
      this.metrics.endedAt = performance.now();
      this.progress({ count: `${total}/${total}`, percent: 100 });
      // The end of the pass sorts the list; rows of files that arrived during the pass show
      // as waiting rather than being read.
      this.store.update({ isParsing: false });
      this.progress({ visible: false });
    }
    // Every file the batches reached is stored already; storing the whole library again
    // would have the backend read every file a second time. Only files whose batch failed
    // are saved now, as the page holds records of them.
    if (folder && unsaved.length) this.saveRecords(folder, unsaved);
  }

  // Has the backend recognise and store `files` in batches, BACKEND_CALLS at a time. Its
  // usable records fill the rows at once (the stored ones replace them afterwards);
  // `onBatch(batch, gained)` follows each answer, gained being the number of files that
  // got a usable record. Resolves to the files of failed calls.
  async storeInBatches(files, folder, onBatch) {
    const failed = [];
    let next = 0;
    let timedFiles = 0;
    let timedMs = 0;
    const nextSize = () => {
      if (!timedFiles) return BACKEND_BATCH_FIRST;
      const perFile = timedMs / timedFiles;
      return Math.max(BACKEND_BATCH_FIRST, Math.min(BACKEND_BATCH_MAX, Math.round(BACKEND_CALL_MS / perFile)));
    };
    const worker = async () => {
      while (next < files.length) {
        const batch = files.slice(next, next + nextSize());
        next += batch.length;
        const started = performance.now();
        let answer;
        try {
          answer = await this.call('ParseAndSaveInvoices', batch.map((f) => f.path), folder);
        } catch (err) {
          console.error('保存解析结果失败', err);
          failed.push(...batch);
          onBatch(batch, 0);
          continue;
        }
        timedFiles += batch.length;
        timedMs += performance.now() - started;
        const wanted = new Set(batch.map((f) => f.path));
        const fresh = [];
        for (const record of Array.isArray(answer) ? answer : []) {
          if (!record || !wanted.has(record.sourceFile) || !isUsable(record)) continue;
          if (isUsable(this.state.parsedData.get(record.sourceFile))) continue;
          fresh.push([record.sourceFile, record]);
        }
        this.store.setRecords(fresh);
        this.metrics.batches += 1;
        this.metrics.stored += fresh.length;
        onBatch(batch, fresh.length);
      }
    };
    await Promise.all(Array.from({ length: BACKEND_CALLS }, worker));
    return failed;
  }

  // At start the stored records can travel while the listing does; the next load of the
  // same folder takes this answer (asked for here unless given) instead of asking again, once.
  // Resolves once the answer is in: a load then takes it at once, without waiting a task.
  preloadCachedRecords(folder, answer = folder && this.call('LoadParsedInvoiceTable')) {
    if (!folder) return Promise.resolve();
    const preloaded = { folder, answer };
    this.#preloaded = preloaded;
    // A failure is reported by the load that takes it.
    return answer.then((table) => { preloaded.table = table; }, (error) => { preloaded.error = error; });
  }

  // The backend's stored records of the library replace what the page holds for them.
  async loadCachedRecords(folder) {
    const preloaded = this.#preloaded;
    this.#preloaded = null;
    try {
      let answer;
      if (preloaded && preloaded.folder === folder) {
        if (preloaded.error) throw preloaded.error;
        answer = 'table' in preloaded ? preloaded.table : await preloaded.answer;
      } else {
        answer = await this.call('LoadParsedInvoiceTable');
      }
      if (!answer) return;
      const list = storedRecordList(answer);
      this.store.setRecords(list.filter((r) => r && r.sourceFile).map((r) => [r.sourceFile, r]));
    } catch (err) {
      console.error('读取已保存的解析结果失败', err);
    }
  }

  // The backend recognises and stores the given files (every listed file by default) that
  // have a record in the page.
  async saveRecords(folder, files = this.state.files) {
    const paths = files.filter((f) => this.state.parsedData.has(f.path)).map((f) => f.path);
    // In batches like the pass: one call for a whole large library would hold the backend
    // (and its answer) for minutes.
    for (let at = 0; at < paths.length; at += BACKEND_BATCH_MAX) {
      try {
        await this.backend.api.ParseAndSaveInvoices(paths.slice(at, at + BACKEND_BATCH_MAX), folder);
      } catch (err) {
        console.error('保存解析结果失败', err);
      }
    }
  }

  // One file's record; never fails: a problem ends as the record's parseError, or as the
  // backend's own record of the file when it has one.
  async recognizeFile(file) {
    const record = newRecord(file);
    // The page draws neither OFD nor XML; the backend's record of such a file is its record.
    if (BACKEND_ONLY.has(fileExtension(file.path))) {
      // The stored record, failed or not, is all there is to know; else ask once.
      const held = this.state.parsedData.get(file.path);
      if (held) return held;
      try {
        const [own] = (await this.call('ParseInvoiceFiles', [file.path])) || [];
        if (own) return own;
      } catch (err) {
        record.parseError = errorText(err) || PARSE_FAILED;
      }
      return record;
    }
    try {
      await this.readInvoice(file, record);
    } catch (err) {
      record.parseError = errorText(err) || PARSE_FAILED;
      try {
        const [own] = (await this.call('ParseInvoiceFiles', [file.path])) || [];
        if (own) return own;
      } catch (fallbackErr) {
        console.error('后端解析失败', fallbackErr);
      }
      return record;
    }
    try {
      const [own] = (await this.call('ParseInvoiceFiles', [file.path])) || [];
      if (own) mergeBackendRecord(record, own);
    } catch (err) {
      console.error('后端解析失败', err);
    }
    return markUnrecognised(record);
  }

  // The page's own reading: the QR code, and for a PDF without one its text.
  async readInvoice(file, record) {
    const data = await this.call('ReadFileBase64', file.path);
    if (!data || !data.content) throw new Error(READ_FAILED);
    if (fileExtension(file.path) !== 'pdf') {
      const picture = await loadPicture(`data:${data.mimeType || 'image/png'};base64,${data.content}`);
      const text = await searchQr(picture, { timing: this.metrics });
      if (text) applyQrPayload(record, text);
      return;
    }
    const opening = performance.now();
    const doc = await openPdf(base64ToBytes(data.content));
    this.metrics.openMs += performance.now() - opening;
    try {
      const text = await this.searchPdf(doc, file.path);
      if (text) {
        applyQrPayload(record, text);
        return;
      }
      const started = performance.now();
      try {
        applyTextRules(record, await documentText(doc));
      } catch (err) {
        console.error('读取 PDF 文字失败', err);
      } finally {
        this.metrics.textMs += performance.now() - started;
      }
    } finally {
      doc.destroy().catch((err) => console.error(err));
    }
  }

  // Every page in order until one shows a QR code; pages that cannot be drawn are skipped.
  async searchPdf(doc, path) {
    for (let page = 1; page <= doc.numPages; page += 1) {
      let picture;
      const started = performance.now();
      try {
        picture = await drawPage(doc, page, { scale: 3, revoke: true });
      } catch (err) {
        console.error(`第 ${page} 页绘制失败`, err);
        continue;
      } finally {
        this.metrics.drawMs += performance.now() - started;
      }
      this.metrics.draws.push({ path, page });
      const text = await searchQr(picture, { timing: this.metrics });
      if (text) return text;
    }
    return '';
  }

  // After renames and moves: the list follows the library folder. The backend carries the
  // stored record of a moved file (with its corrections) to the new path, so the stored
  // records are loaded before anything is recognised again.
  async resyncLibrary() {
    const folder = this.state.libraryDir;
    if (!folder) return;
    try {
      const listed = (await this.call('ListLibraryFiles')) || [];
      const oldPaths = new Set(this.state.files.map((f) => f.path));
      const newPaths = new Set(listed.map((f) => f.path));
      if (listed.length === this.state.files.length && [...oldPaths].every((p) => newPaths.has(p))) return;

      const gone = [...oldPaths].filter((p) => !newPaths.has(p));
      if (gone.length) {
        try {
          await this.call('DeleteInvoicesBySourcePaths', gone);
        } catch (err) {
          console.error('删除旧解析结果失败', err);
        }
        this.store.removeRecords(gone);
      }
      this.store.update({ files: listed });

      await this.loadCachedRecords(folder);
      for (const file of listed) {
        if (oldPaths.has(file.path) || this.state.parsedData.has(file.path)) continue;
        this.store.setRecords([[file.path, await this.recognizeFile(file)]]);
      }
      this.saveRecords(folder);
    } catch (err) {
      console.error('同步文件库失败', err);
    }
  }
}
