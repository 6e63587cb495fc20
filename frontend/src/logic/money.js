// Money texts of the list, the footer, the statistics and the chart.
import { isNumber } from './records.js';

const grouped2 = new Intl.NumberFormat('zh-CN', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const grouped0 = new Intl.NumberFormat('zh-CN', { maximumFractionDigits: 0 });

// Footer: "¥" + the sum with grouping and two decimals (¥1,234.50).
export const formatFooter = (sum) => `¥${grouped2.format(isNumber(sum) ? sum : 0)}`;

// Metrics and type list: positive values as above, everything else "¥0.00".
export const formatMoney = (v) => (isNumber(v) && v > 0 ? `¥${grouped2.format(v)}` : '¥0.00');

// Chart axis and bar values: positive values grouped without decimals, else "0".
export const formatChart = (v) => (isNumber(v) && v > 0 ? grouped0.format(v) : '0');

// A list cell: "¥" + the value grouped with two decimals, as the footer (¥1,779.20), else "-".
export const formatCell = (v) => (isNumber(v) ? `¥${grouped2.format(v)}` : '-');

// The texts an amount is searched by: as stored (1779.2), with two decimals (1779.20) and
// as the list prints it (¥1,779.20), so a search for any of them finds it.
export function amountTexts(v) {
  const grouped = grouped2.format(v);
  return [String(v), v.toFixed(2), `¥${grouped}`];
}
