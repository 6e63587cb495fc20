// Export of the rows shown to a workbook: the shown columns in their fixed order, the
// shown files in list order. The backend writes the workbook and reveals it.
import { CMD } from '../core/events.js';
import { errorText } from '../core/dom.js';
import { verifyLabel } from '../logic/checks.js';
import { filteredFiles } from '../logic/filter.js';
import { isUsable, tripText } from '../logic/records.js';

// Column key, its workbook title and the record field it reads. The list's "合计" is
// "价税合计" in the workbook.
export const EXPORT_COLUMNS = Object.freeze([
  { key: 'fileName', title: '文件名' },
  { key: 'seller', title: '销售方' },
  { key: 'type', title: '发票类型', field: 'invoiceType' },
  { key: 'number', title: '发票号码', field: 'invoiceNumber' },
  { key: 'date', title: '开票时间', field: 'invoiceDate' },
  { key: 'amount', title: '金额（不含税）', field: 'amount' },
  { key: 'tax', title: '税额', field: 'taxAmount' },
  { key: 'project', title: '项目名称', field: 'projectName' },
  { key: 'remarks', title: '备注', field: 'remarks' },
  { key: 'verify', title: '查验状态' },
  { key: 'total', title: '价税合计', field: 'totalAmount' },
  // The trip column of the list is written as the ticket's own columns.
  { key: 'passengerName', title: '乘车人', field: 'passengerName', shownBy: 'trip' },
  { key: 'tripNumber', title: '车次/航班', field: 'tripNumber', shownBy: 'trip' },
  { key: 'departurePlace', title: '出发地', field: 'departurePlace', shownBy: 'trip' },
  { key: 'arrivalPlace', title: '到达地', field: 'arrivalPlace', shownBy: 'trip' },
  { key: 'travelDate', title: '出行日期', field: 'travelDate', shownBy: 'trip' },
  { key: 'departureTime', title: '出发时间', field: 'departureTime', shownBy: 'trip' },
  { key: 'seatClass', title: '席别/舱位', field: 'seatClass', shownBy: 'trip' },
  { key: 'eTicketNumber', title: '电子客票号', field: 'eTicketNumber', shownBy: 'trip' },
]);

// The payload's columns: [{ key, title }] of the shown ones, in the fixed order.
export function exportColumns(visibleColumns) {
  return EXPORT_COLUMNS.filter((c) => visibleColumns && visibleColumns[c.shownBy || c.key]).map(({ key, title }) => ({
    key,
    title,
  }));
}

// A number stays a number (the workbook formats money from it); everything else is text.
function cellValue(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return value;
  return String(value);
}

function valueOf(key, file, rec, checks) {
  if (key === 'fileName') return file.name == null ? '' : String(file.name);
  // A file without a usable record exports its name alone.
  if (!isUsable(rec)) return '';
  if (key === 'seller') return cellValue(rec.sellerName || tripText(rec) || rec.buyerName || '');
  if (key === 'verify') return verifyLabel(checks, file.path, rec);
  const column = EXPORT_COLUMNS.find((c) => c.key === key);
  return column && column.field ? cellValue(rec[column.field]) : '';
}

// One object per file, holding exactly the chosen keys.
export function exportRows(files, parsedData, columns, checks = new Map()) {
  return files.map((file) => {
    const rec = parsedData.get(file.path);
    const row = {};
    for (const { key } of columns) row[key] = valueOf(key, file, rec, checks);
    return row;
  });
}

export const rowsHoldValues = (rows) => rows.some((row) => Object.values(row).some((v) => v !== ''));

export class ExportFlow {
  constructor(elements, { bus, state, backend, notify, setLoading }) {
    Object.assign(this, { state, backend, notify, setLoading });
    bus.handle(CMD.EXPORT, () => this.exportShown());
  }

  async exportShown() {
    const files = filteredFiles(this.state);
    if (!files.length) {
      this.notify('没有可导出的数据', 'warning');
      return;
    }
    const columns = exportColumns(this.state.visibleColumns);
    if (!columns.length) {
      this.notify('请至少选择一列显示', 'warning');
      return;
    }
    const rows = exportRows(files, this.state.parsedData, columns, this.state.checks);
    if (!rowsHoldValues(rows)) {
      this.notify('导出数据为空，请确认发票已解析', 'warning');
      return;
    }
    this.setLoading(true);
    try {
      await this.backend.api.ExportToExcel(JSON.stringify(rows), JSON.stringify(columns));
      this.notify(`导出成功：共 ${rows.length} 条`, 'success');
    } catch (err) {
      this.notify(`导出失败：${errorText(err)}`, 'error');
    } finally {
      this.setLoading(false);
    }
  }
}
