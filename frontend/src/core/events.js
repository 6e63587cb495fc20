// Every name that travels on the page's bus, and the backend's event names.

export const BACKEND_EVENTS = Object.freeze({
  IMPORT_START: 'app:import:start',
  IMPORT_DONE: 'app:import:done',
  UPDATE_PROGRESS: 'app:update:progress',
  UPDATE_FAILED: 'app:update:failed',
  PRINT_PROGRESS: 'app:print:progress',
  MAIL_START: 'app:mail:start',
  MAIL_PROGRESS: 'app:mail:progress',
  MAIL_DONE: 'app:mail:done',
});

// Events (bus.on / bus.dispatch).
export const EV = Object.freeze({
  // Redraw of the parts a change shows (core/workspace.js sends it, views draw):
  // { parts: Set of RENDER_PARTS, filtered: the shown files, counted: the files the
  // segment counters count (every filter but the segment) }.
  RENDER: 'render',
  // The recognition progress card: { visible, count, text, percent } (views/progress draws it).
  PARSE_PROGRESS: 'recognition:progress',
  // The date range popup opened or closed: { open } (the sidebar marks its trigger).
  DATE_POPUP_SHOWN: 'date-popup:shown',
  // The merged print's progress: { done, total } while it runs, null when it ends.
  PRINT_PROGRESS: 'print:progress',
  // The mailbox fetch's progress ({ messagesDone, messagesTotal, filesImported }) and its
  // result (messages, imported, skipped, errors, linkOnly, cancelled, error).
  MAIL_PROGRESS: 'mail:progress',
  MAIL_DONE: 'mail:done',
});

// What a RENDER event asks to redraw.
export const RENDER_PARTS = Object.freeze({
  ROWS: 'rows', // list rows, empty states and footer
  COUNTERS: 'counters', // file, duplicate and unrecognised counts
  FOLDERS: 'folders', // sidebar folder list
  FACETS: 'facets', // sidebar type, seller, buyer, project lists
  STATS: 'stats', // metrics, type list and chart
  CHART: 'chart', // the chart alone
  COLUMNS: 'columns', // grid template and column classes
  SELECTION: 'selection', // the row of the open detail dialog
  DETAIL: 'detail', // the fields of the open detail dialog
});

// Commands (bus.handle / bus.request): one owner each.
export const CMD = Object.freeze({
  IMPORT_DIALOG: 'import:dialog', // flows/import: the dialog import (button, Ctrl+O, empty state)
  IMPORT_RESULT: 'import:result', // flows/import: handleImportResult(result)
  PARSE_ALL: 'recognition:parse-all', // flows/recognition: parseAll()
  RESYNC_LIBRARY: 'recognition:resync', // flows/recognition: resyncLibrary()
  RENDER_PDF_PAGE: 'pdf:render-page', // views/detail: renderPdfPage({ content, pageNumber })
  OPEN_DETAIL: 'detail:open', // views/detail: openDetail(path)
  CLOSE_DETAIL: 'detail:close', // views/detail: closeDetail()
  DELETE_FILE: 'files:delete', // flows/delete: delete one file (path)
  CLEAR_SHOWN: 'files:clear', // flows/delete: clear the shown files
  EXPORT: 'files:export', // flows/export
  PRINT: 'files:print', // flows/print: the shown files to the print dialog
  OPEN_PRINT_DIALOG: 'print:dialog', // views/print: { files, parsedData } opens the dialog
  COMPOSE_PRINT: 'print:compose', // flows/print: { options } makes the PDF; resolves when done
  OPEN_RENAME: 'template:rename', // views/templates: the rename dialog
  OPEN_ORGANIZE: 'template:organize', // views/templates: the organize dialog
  RUN_TEMPLATE: 'template:run', // flows/rename: { kind, template, started } → { title, results } or null
  OPEN_WISH: 'wish:open', // views/wish
  ESCAPE_WISH: 'wish:escape', // views/wish: closes the dialog when open; answers whether it did
  TOGGLE_DATE_POPUP: 'date-popup:toggle', // views/date_range: { anchor, within } opens under anchor, or closes
  CLOSE_DATE_POPUP: 'date-popup:close', // views/date_range: closes without applying
  REFRESH_CHECKS: 'checks:refresh', // flows/checks: loads the findings and verification results again
  OPEN_COMPANIES: 'checks:companies', // flows/checks: the "我的单位" dialog
  SET_VERIFY_STATUS: 'checks:verify', // flows/checks: { path, status, message } → the stored entry
  OPEN_MAIL: 'mail:open', // flows/mail: loads the account and opens the mailbox dialog
  OPEN_MAIL_DIALOG: 'mail:dialog', // views/mail: { account, passwordSaved, providers, running, progress, result }
  MAIL_TEST: 'mail:test', // flows/mail: { account, password } → { text, kind }
  MAIL_FETCH: 'mail:fetch', // flows/mail: { account, password } saves and starts the fetch → { text, kind } or null
  MAIL_CANCEL: 'mail:cancel', // flows/mail: stops the running fetch
  OPEN_LINK: 'mail:open-link', // flows/mail: a web address in the system's browser
  GO_VERIFY: 'checks:go-verify', // flows/checks: copies the fields of path and opens the verification site
});
