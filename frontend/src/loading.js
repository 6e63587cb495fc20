// The full-window loading layer shown while an import runs.
import { show } from './elements.js';

export function createSetLoading(elements) {
  return (on) => show(elements.loadingOverlay, Boolean(on));
}
