// The workspace state: one object for the page's life. Views read it; changes go through
// `update`, which announces the changed keys on the bus.
export const STATE_CHANGED = 'state:changed';

export const DEFAULT_VISIBLE_COLUMNS = Object.freeze({
  fileName: true, seller: false, type: true, number: true, date: true, amount: false,
  tax: false, project: false, remarks: false, verify: false, total: true, actions: true,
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

export class Store {
  constructor(bus, state = createState()) {
    this.bus = bus;
    this.state = state;
  }

  update(patch) {
    Object.assign(this.state, patch);
    this.bus?.dispatch(STATE_CHANGED, { keys: Object.keys(patch) });
  }
}
