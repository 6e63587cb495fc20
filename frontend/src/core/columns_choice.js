// The saved column choice: local-storage key "ivbk_col_visibility".
export const COLUMNS_KEY = 'ivbk_col_visibility';

// Overlays the saved choice on `visible`; unreadable storage or JSON is ignored; the
// actions column is always shown.
export function loadColumnChoice(visible, storage = globalThis.localStorage) {
  const out = { ...visible };
  try {
    const raw = storage?.getItem(COLUMNS_KEY);
    if (raw) {
      const saved = JSON.parse(raw);
      if (saved && typeof saved === 'object' && !Array.isArray(saved)) Object.assign(out, saved);
    }
  } catch {
    // the defaults apply
  }
  out.actions = true;
  return out;
}

export function saveColumnChoice(visible, storage = globalThis.localStorage) {
  try {
    storage?.setItem(COLUMNS_KEY, JSON.stringify(visible));
  } catch {
    // storage that cannot be written is ignored
  }
}
