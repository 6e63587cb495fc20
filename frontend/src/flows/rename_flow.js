// Rename and organize by field templates: the batch call, the library resync and the
// results. The dialogs are views/templates_view.js; they ask for a run with a template.
import { errorText } from '../core/dom.js';
import { CMD } from '../core/events.js';
import { isBlank, planOrganize, planRename, templateCandidates } from '../logic/templates.js';

const DUPLICATE_TARGET = '跳过（目标文件重名）';

const TITLES = { rename: '重命名结果', organize: '划分文件夹结果' };

export class RenameFlow {
  constructor(elements, { state, bus, backend, notify, setLoading }) {
    Object.assign(this, { state, bus, backend, notify, setLoading });
    // { kind, template, started } → { kind, title, results, skipped } once done, or null
    // when nothing ran (the dialog stays open); `started()` is called as the batch begins.
    // skipped: [{ name, reason }] of the files the batch left alone.
    bus.handle(CMD.RUN_TEMPLATE, (request) => this.run(request));
  }

  // The whole library's recognised files, whatever the filters show.
  candidates() {
    return templateCandidates(this.state.files, this.state.parsedData);
  }

  async run({ kind, template, started = () => {} }) {
    if (isBlank(template)) return null;
    if (kind === 'rename') {
      const { requests, skipped } = planRename(template, this.candidates(), this.state.parsedData, this.state.files);
      if (!requests.length) {
        this.notify('没有可重命名的文件', 'warning');
        return null;
      }
      started();
      return this.runBatch(kind, () => this.backend.api.BatchRename(requests), '重命名失败: ', skipped);
    }
    const { requests, skipped } = planOrganize(template, this.candidates(), this.state.parsedData, this.state.libraryDir);
    if (!requests.length) {
      this.notify('没有可划分的文件', 'warning');
      return null;
    }
    if (skipped.length) this.notify(`${skipped.length} 项因目标文件重名已跳过`, 'warning');
    started();
    const left = skipped.map((file) => ({ file, reason: DUPLICATE_TARGET }));
    return this.runBatch(kind, () => this.backend.api.OrganizeToFolders(requests), '划分文件夹失败: ', left);
  }

  // The batch call under the loading overlay, then the library resync, then the results.
  // The resync runs after a failed call too: some files may have moved before it failed.
  async runBatch(kind, call, failPrefix, skipped) {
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
    if (!results) return null;
    return { kind, title: TITLES[kind], results, skipped: skipped.map(({ file, reason }) => ({ name: file.name, reason })) };
  }
}
