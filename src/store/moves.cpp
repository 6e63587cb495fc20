// Store: a file's row follows the file when it is renamed or moved.
#include <fmt/format.h>

#include "common/json.h"
#include "store/store.h"

namespace ivbk::store {

Result<bool> Store::MoveInvoice(std::string_view from, std::string_view to, std::string_view fileName,
                                std::string_view subDir, std::string_view eventType) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return wrap("开启事务失败", tx.error());

  // Nothing was at the new path on disk (moves never replace a file), so a row still
  // kept under it describes a file that is gone and must not pass for the moved one.
  if (from != to) {
    auto stale = (*db)->prepare("DELETE FROM invoices WHERE source_path = ?");
    if (!stale) return std::unexpected(stale.error());
    stale->bind(1, to);
    if (auto done = stale->run(); !done) return std::unexpected(done.error());
  }

  auto find = (*db)->prepare("SELECT id FROM invoices WHERE source_path = ?");
  if (!find) return std::unexpected(find.error());
  find->bind(1, from);
  auto row = find->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return false;
  }
  const int64_t id = find->int64(0);
  find->reset();

  // The row keeps its id, its corrected values and its list of corrected fields.
  auto move = (*db)->prepare(
      "UPDATE invoices SET source_path = ?, file_name = ?, sub_dir = ?, "
      "updated_at = datetime('now','localtime') WHERE id = ?");
  if (!move) return std::unexpected(move.error());
  move->bind(1, to).bind(2, fileName).bind(3, subDir).bind(4, id);
  if (auto done = move->run(); !done) return std::unexpected(done.error());

  auto log = (*db)->prepare("INSERT INTO audit_logs (event_type, invoice_id, detail) VALUES (?, ?, ?)");
  if (!log) return std::unexpected(log.error());
  const std::string detail = dumpJson(Json{{"from", from}, {"to", to}});
  log->bind(1, eventType).bind(2, id).bind(3, detail);
  if (auto done = log->run(); !done) return std::unexpected(done.error());

  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return true;
}

}  // namespace ivbk::store
