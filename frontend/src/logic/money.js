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

// A list cell: "¥" + two decimals when present, else "-".
export const formatCell = (v) => (isNumber(v) ? `¥${v.toFixed(2)}` : '-');
