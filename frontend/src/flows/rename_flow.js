// Rename and organize by field templates: the two dialogs, the batch call, the library
// resync and the result list.
import { errorText } from '../core/dom.js';
import { CMD } from '../core/events.js';
import {
  ORGANIZE_FIELDS, RENAME_FIELDS, buildPreview, isBlank, planOrganize, planRename, templateCandidates,
} from '../logic/templates.js';
import { TemplateDialogView, showResultModal } from '../views/template_dialog_view.js';

const KINDS = {
  rename: { fields: RENAME_FIELDS, remembered: 'renameFields', customs: 'renameCustomFields' },
  organize: { fields: ORGANIZE_FIELDS, remembered: 'organizeFields', customs: 'organizeCustomFields' },
};

export class RenameFlow {
  constructor(elements, { state, store, bus, backend, notify, setLoading }) {
    Object.assign(this, { state, store, bus, backend, notify, setLoading });
    bus.handle(CMD.OPEN_RENAME, () => this.open('rename'));
    bus.handle(CMD.OPEN_ORGANIZE, () => this.open('organize'));
  }

  // The whole library's recognised files, whatever the filters show.
  candidates() {
    return templateCandidates(this.state.files, this.state.parsedData);
  }

  open(kind) {
    if (!this.candidates().length) {
      this.notify('没有已成功解析的发票文件，请等待解析完成', 'warning');
      return null;
    }
    const { fields, remembered, customs } = KINDS[kind];
    return new TemplateDialogView({
      kind,
      fields,
      remembered: { fields: this.state[remembered], customs: this.state[customs] },
      preview: (template) => buildPreview(kind, template, this.candidates(), this.state.parsedData),
      onChange: (choice) => this.remember(kind, choice),
      onExecute: (dialog) => (kind === 'rename' ? this.executeRename(dialog) : this.executeOrganize(dialog)),
      notify: this.notify,
    });
  }

  remember(kind, { fields, customs }) {
    const keys = KINDS[kind];
    this.store.update({ [keys.remembered]: fields, [keys.customs]: customs });
  }

  async executeRename(dialog) {
    this.remember('rename', { fields: [...dialog.selection], customs: dialog.customs });
    const { template } = dialog;
    if (isBlank(template)) return;
    const requests = planRename(template, this.candidates(), this.state.parsedData);
    if (!requests.length) {
      this.notify('没有可重命名的文件', 'warning');
      return;
    }
    dialog.close();
    await this.runBatch(() => this.backend.api.BatchRename(requests), '重命名结果', '重命名失败: ');
  }

  async executeOrganize(dialog) {
    this.remember('organize', { fields: [...dialog.selection], customs: dialog.customs });
    const { template } = dialog;
    if (isBlank(template)) return;
    const { requests, skipped } = planOrganize(template, this.candidates(), this.state.parsedData, this.state.libraryDir);
    if (!requests.length) {
      this.notify('没有可划分的文件', 'warning');
      return;
    }
    if (skipped.length) this.notify(`${skipped.length} 项因目标文件重名已跳过`, 'warning');
    dialog.close();
    await this.runBatch(() => this.backend.api.OrganizeToFolders(requests), '划分文件夹结果', '划分文件夹失败: ');
  }

  // The batch call under the loading overlay, then the library resync, then the results.
  // The resync runs after a failed call too: some files may have moved before it failed.
  async runBatch(call, title, failPrefix) {
    this.setLoading(true);
    let results = null;
    try {
      try {
        results = (await call()) || [];
      } catch (err) {
        this.notify(failPrefix + errorText(err), 'error');
      }
      if (this.bus.has(CMD.RESYNC_LIBRARY)) await this.bus.request(CMD.RESYNC_LIBRARY);
    } catch (err) {
      console.error(err);
    } finally {
      this.setLoading(false);
    }
    if (results) showResultModal(title, results);
    return results;
  }
}
