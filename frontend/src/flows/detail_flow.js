// The backend side of the detail dialog: the picture of a file and the saving of a
// corrected field.
import { CMD } from '../core/events.js';
import { errorText } from '../core/dom.js';
import { base64ToBytes, drawPage, openPdf, PreviewHandle } from '../core/pdf.js';
import { correctedFields, fieldValue } from '../logic/detail_fields.js';
import { fileExtension } from '../logic/recognition.js';

const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg']);

export class DetailFlow {
  constructor({ bus, store, backend, notify }) {
    Object.assign(this, { bus, store, backend, notify });
  }

  // Resolves to an image URL for the file, or null. Images become data URLs; PDFs are
  // drawn page 1 at scale 3; an OFD's page 1 comes from the backend as an SVG document,
  // shown as an image (so nothing in it can run); other kinds have no picture. Failures
  // only reach the console.
  async loadPreview(path, handle = new PreviewHandle()) {
    try {
      const ext = fileExtension(path);
      if (!ext) return null;
      if (ext === 'ofd') {
        const svg = await this.backend.api.RenderOFDPreview(path);
        if (typeof svg !== 'string' || !svg || handle.released) return null;
        handle.url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
        return handle.url;
      }
      const file = await this.backend.api.ReadFileBase64(path);
      if (!file || !file.content || handle.released) return null;
      if (IMAGE_EXTENSIONS.has(ext)) {
        handle.url = `data:${file.mimeType};base64,${file.content}`;
        return handle.url;
      }
      if (ext !== 'pdf') return null;
      const doc = await openPdf(base64ToBytes(file.content));
      if (handle.released) {
        doc.destroy();
        return null;
      }
      handle.doc = doc;
      const img = await drawPage(doc, 1, { scale: 3 });
      if (handle.released) {
        URL.revokeObjectURL(img.src);
        return null;
      }
      handle.url = img.src;
      return handle.url;
    } catch (err) {
      if (!handle.released) console.error('预览加载失败', err);
      return null;
    }
  }

  // The fields of a fully digital invoice XML as [{ label, value }], or null.
  async loadXmlFields(path, handle = new PreviewHandle()) {
    try {
      const rows = await this.backend.api.ReadInvoiceXMLFields(path);
      if (handle.released || !Array.isArray(rows)) return null;
      return rows.filter((r) => r && typeof r.label === 'string' && typeof r.value === 'string');
    } catch (err) {
      if (!handle.released) console.error('XML 读取失败', err);
      return null;
    }
  }

  // Every page of an OFD as a PDF in the output folder, shown in the file manager by the
  // backend; the notice says where it went.
  async saveOfdAsPdf(path) {
    try {
      const saved = await this.backend.api.SaveOFDAsPDF(path);
      this.notify(`已另存为 PDF: ${saved}`, 'success');
    } catch (err) {
      this.notify(errorText(err), 'error');
    }
  }

  // Stores a corrected field: the page's record first (the list, the sums, the sidebar,
  // the statistics and the dialog follow it), then the backend. Resolves to true when
  // saved; on failure the record gets its old values back and the result is false.
  async saveFieldEdit(field, value) {
    const path = this.store.state.detailFile;
    if (!path) {
      this.notify('无法保存：未选中发票', 'error');
      return false;
    }
    const record = this.store.state.parsedData.get(path);
    const before = record ? correctedFields(record, field, fieldValue(field, value)) : [];
    for (const [key, , after] of before) this.store.setField(path, key, after);
    try {
      await this.backend.api.UpdateInvoiceField(path, field, value);
      // The checks of the corrected record (and of its duplicates) run again.
      if (this.bus.has(CMD.REFRESH_CHECKS)) this.bus.request(CMD.REFRESH_CHECKS).catch((err) => console.error(err));
      return true;
    } catch (err) {
      this.notify(`保存 ${field} 失败: ${errorText(err)}`, 'error');
      for (const [key, old] of before) this.store.setField(path, key, old);
      return false;
    }
  }
}
