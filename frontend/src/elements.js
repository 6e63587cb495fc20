// The element registry: every element the script touches, looked up once by id when the
// page loads and handed to each view (as elements.fileList, elements.topbarVersion, ...).
export const ELEMENT_IDS = [
  'global-notice-host', 'parse-progress', 'workspace', 'app-topbar', 'topbar-version',
  'more-services-btn', 'window-min-btn', 'window-max-btn', 'window-close-btn', 'app-frame',
  'invoice-page', 'col-nav', 'col-stats', 'col-main', 'import-btn', 'import-file-input',
  'file-list', 'list-footer', 'loading-overlay',
];

export function camelCaseId(id) {
  return id.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

export function lookupElements(doc, ids = ELEMENT_IDS) {
  const elements = {};
  for (const id of ids) elements[camelCaseId(id)] = doc.getElementById(id);
  return elements;
}

export function show(el, on = true) {
  if (el) el.classList.toggle('hidden', !on);
}
