// Every element the page touches, looked up once by id when the page starts and grouped
// per view: elements.list.fileList, elements.topbar.topbarVersion, ... An id missing from
// the markup gives null. Each view receives only its own group.
const GROUPS = {
  shell: ['global-notice-host', 'workspace', 'app-frame', 'invoice-page', 'loading-overlay', 'drop-hint'],
  topbar: [
    'app-topbar', 'topbar-version', 'more-services-btn', 'service-entry-btn', 'mail-import-btn', 'my-companies-btn',
    'window-min-btn', 'window-max-btn', 'window-close-btn', 'wish-entry-btn',
  ],
  progress: ['parse-progress', 'parse-progress-count', 'parse-progress-text', 'parse-progress-bar-inner'],
  toolbar: [
    'import-btn', 'import-file-input', 'rename-btn', 'organize-btn', 'export-btn', 'print-btn', 'clear-btn',
    'filter-seg', 'file-count', 'duplicate-count', 'unrecognized-count', 'flagged-count',
    'sort-field', 'sort-field-btn', 'sort-field-label',
    'search-field', 'search-field-btn', 'search-field-label', 'search-field-menu', 'search-input', 'search-clear-btn',
    'col-settings', 'col-settings-btn', 'col-settings-dropdown',
  ],
  list: ['col-main', 'invoice-page', 'import-btn', 'list-head', 'file-list', 'list-footer', 'footer-amount', 'footer-tax', 'footer-total'],
  stats: [
    'col-stats', 'metric-amount', 'metric-count', 'stats-type-list', 'stats-month-chart',
    'chart-granularity', 'gran-seg', 'chart-yaxis', 'chart-bars', 'chart-empty',
  ],
  sidebar: [
    'col-nav', 'sidebar-date-presets', 'sidebar-date-custom', 'sidebar-date-trigger', 'sidebar-date-trigger-label',
    'sidebar-date-clear-btn', 'folder-section', 'folder-list',
    'sidebar-type-section', 'sidebar-type-filter', 'sidebar-seller-section', 'sidebar-seller-filter',
    'sidebar-buyer-section', 'sidebar-buyer-filter', 'sidebar-project-section', 'sidebar-project-filter',
    'sidebar-verify-section', 'sidebar-verify-filter',
  ],
  datePopup: ['date-range-popup', 'drp-prev-btn', 'drp-title', 'drp-next-btn', 'drp-grid', 'drp-preview', 'drp-clear-btn', 'drp-apply-btn'],
  detail: [
    'invoice-detail-modal', 'invoice-detail-title', 'invoice-detail-close-btn', 'invoice-detail-error', 'invoice-detail-table', 'invoice-detail-preview',
    'invoice-detail-loading', 'invoice-detail-image', 'invoice-detail-placeholder', 'invoice-detail-xml',
    'invoice-detail-findings', 'invoice-detail-verify-status', 'invoice-detail-verify-time', 'invoice-detail-verify-note',
    'verify-ok-btn', 'verify-fail-btn', 'verify-go-btn', 'invoice-detail-save-pdf-btn',
    'invoice-detail-zoom-btn', 'invoice-detail-zoom', 'invoice-detail-zoom-fit', 'invoice-detail-zoom-actual',
    'invoice-detail-zoom-scale', 'invoice-detail-zoom-back', 'invoice-detail-zoom-view', 'invoice-detail-zoom-image',
  ],
  update: [
    'update-modal', 'update-title', 'update-version', 'update-message', 'update-changelog',
    'update-progress-wrap', 'update-progress-bar-inner', 'update-progress-text', 'update-later-btn', 'update-now-btn',
  ],
  wish: [
    'wish-modal', 'wish-title', 'wish-close-btn', 'wish-feature-input', 'wish-phone-input',
    'wish-error-text', 'wish-cancel-btn', 'wish-submit-btn',
  ],
  serviceCard: ['service-card', 'service-entry-btn', 'service-card-body'],
};

export function camelCaseId(id) {
  return id.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

export function getPageConfig(doc = document, groups = GROUPS) {
  const config = {};
  for (const [group, ids] of Object.entries(groups)) {
    config[group] = {};
    for (const id of ids) config[group][camelCaseId(id)] = doc.getElementById(id);
  }
  return config;
}
