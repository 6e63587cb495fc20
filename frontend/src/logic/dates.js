// Local calendar dates as YYYY-MM-DD and the sidebar's date presets.

export function formatDate(d) {
  const y = d.getFullYear();
  const m = String(d.getMonth() + 1).padStart(2, '0');
  const day = String(d.getDate()).padStart(2, '0');
  return `${y}-${m}-${day}`;
}

// { from, to } of a preset key at the moment `now`; "all" (or unknown) has no bounds.
export function presetRange(key, now = new Date()) {
  const y = now.getFullYear();
  const m = now.getMonth();
  const today = formatDate(now);
  switch (key) {
    case 'thisWeek': {
      const back = (now.getDay() + 6) % 7; // Monday = 0 … Sunday = 6
      return { from: formatDate(new Date(y, m, now.getDate() - back)), to: today };
    }
    case 'thisMonth':
      return { from: formatDate(new Date(y, m, 1)), to: today };
    case 'lastMonth':
      return { from: formatDate(new Date(y, m - 1, 1)), to: formatDate(new Date(y, m, 0)) };
    case 'thisYear':
      return { from: formatDate(new Date(y, 0, 1)), to: today };
    default:
      return { from: '', to: '' };
  }
}

// The bounds the filter pipeline applies: the stored ones for "custom", else the preset's
// computed now.
export function dateBounds(state, now = new Date()) {
  if (state.dateFilter === 'custom') return { from: state.dateFrom || '', to: state.dateTo || '' };
  return presetRange(state.dateFilter, now);
}
