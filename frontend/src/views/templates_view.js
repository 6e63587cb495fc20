// The rename and organize dialogs: opened from the tool bar, their choice remembered in
// the state, run by flows/rename, and the result list shown after the batch.
import { CMD } from '../core/events.js';
import { ORGANIZE_FIELDS, RENAME_FIELDS, buildPreview, templateCandidates } from '../logic/templates.js';
import { TemplateDialogView, showResultModal } from './template_dialog_view.js';

const KINDS = {
  rename: { fields: RENAME_FIELDS, remembered: 'renameFields', customs: 'renameCustomFields' },
  organize: { fields: ORGANIZE_FIELDS, remembered: 'organizeFields', customs: 'organizeCustomFields' },
};

export class TemplatesView {
  constructor(_elements, { state, store, bus, notify }) {
    Object.assign(this, { state, store, bus, notify });
    bus.handle(CMD.OPEN_RENAME, () => this.open('rename'));
    bus.handle(CMD.OPEN_ORGANIZE, () => this.open('organize'));
  }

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
      onExecute: (dialog) => this.execute(kind, dialog),
      notify: this.notify,
    });
  }

  remember(kind, { fields, customs }) {
    const keys = KINDS[kind];
    this.store.update({ [keys.remembered]: fields, [keys.customs]: customs });
  }

  async execute(kind, dialog) {
    this.remember(kind, { fields: [...dialog.selection], customs: dialog.customs });
    const done = await this.bus.request(CMD.RUN_TEMPLATE, { kind, template: dialog.template, started: () => dialog.close() });
    if (done) showResultModal(done, this.state.libraryDir);
  }
}
