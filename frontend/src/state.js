// The workspace state: one object for the page's life, rebuilt into the view after
// every change.
export const DEFAULT_VISIBLE_COLUMNS = {
  fileName: true, seller: false, type: true, number: true, date: true, amount: false,
  tax: false, project: false, remarks: false, total: true, actions: true,
};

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
    folderFilter: '',
    chartGranularity: 'auto',
    granularitySig: '',
    parsedData: new Map(),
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
