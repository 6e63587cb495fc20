// The workspace state: one object for the page's life, and the only way it changes. Views
// and flows read `state` and write through the four writers below; each announces what
// changed on the bus (STATE_CHANGED), and core/workspace.js redraws what that change shows.
export const STATE_CHANGED = 'state:changed';

export const DEFAULT_VISIBLE_COLUMNS = Object.freeze({
  fileName: true, seller: false, type: true, number: true, date: true, amount: false,
  tax: false, project: false, remarks: false, verify: false, trip: false, total: true, actions: true,
});

export function createState() {
  return {
    libraryDir: '',
    files: [],
    filter: 'all',
    searchQuery: '',
    searchField: 'all',
    dateFilter: 'all',
    dateFrom: '',
    dateTo: '',
    sellerFilter: '',
    buyerFilter: '',
    typeFilter: '',
    projectFilter: '',
    verifyFilter: '',
    folderFilter: '',
    chartGranularity: 'auto',
    granularitySig: '',
    parsedData: new Map(),
    // GetInvoiceChecks: path → { findings, verifyStatus, verifyTime, verifyMessage }.
    checks: new Map(),
    isParsing: false,
    detailFile: null,
    duplicateNumbers: new Set(),
    duplicateFirstPaths: new Set(),
    sortField: 'date-only',
    previewDataUrl: null,
    visibleColumns: { ...DEFAULT_VISIBLE_COLUMNS },
    updater: {},
    renameFields: [],
    organizeFields: [],
    renameCustomFields: [],
    organizeCustomFields: [],
  };
}

// A change as announced: { keys } names the state keys written; `paths` the files whose
// records were set or removed; `field` ({ path, key }) one corrected field.
export class Store {
  constructor(bus, state = createState()) {
    this.bus = bus;
    this.state = state;
  }

  #announce(change) {
    this.bus?.dispatch(STATE_CHANGED, change);
  }

  update(patch) {
    Object.assign(this.state, patch);
    this.#announce({ keys: Object.keys(patch) });
  }

  // Records of files, as [path, record] pairs; each replaces what the page held for its path.
  setRecords(entries) {
    const paths = [];
    for (const [path, record] of entries) {
      if (!path || !record) continue;
      this.state.parsedData.set(path, record);
      paths.push(path);
    }
    if (paths.length) this.#announce({ keys: ['parsedData'], paths });
  }

  // The files leave the page with their records (deleted, cleared, or gone from the folder).
  removeRecords(paths) {
    const gone = new Set(paths);
    if (!gone.size) return;
    for (const path of gone) this.state.parsedData.delete(path);
    const files = this.state.files.filter((f) => !gone.has(f.path));
    const keys = ['parsedData'];
    if (files.length !== this.state.files.length) {
      this.state.files = files;
      keys.push('files');
    }
    this.#announce({ keys, paths: [...gone] });
  }

  // One field of one file's record; a file without a record has nothing to correct.
  setField(path, key, value) {
    const record = this.state.parsedData.get(path);
    if (!record) return false;
    record[key] = value;
    this.#announce({ keys: ['parsedData'], paths: [path], field: { path, key } });
    return true;
  }
}
