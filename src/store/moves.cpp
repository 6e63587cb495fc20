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
    auto stale = (*db)->query("DELETE FROM invoices WHERE source_path = ?", {to});
    if (!stale) return std::unexpected(stale.error());
    if (auto done = stale->run(); !done) return std::unexpected(done.error());
  }

  int64_t id = 0;
  {
    auto find = (*db)->query("SELECT id FROM invoices WHERE source_path = ?", {from});
    if (!find) return std::unexpected(find.error());
    auto found = find->firstRow([&] { return find->int64(0); });
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      if (auto done = tx->commit(); !done) return std::unexpected(done.error());
      return false;
    }
    id = **found;
  }

  // The row keeps its id, its corrected values and its list of corrected fields.
  auto move = (*db)->query(
      "UPDATE invoices SET source_path = ?, file_name = ?, sub_dir = ?, "
      "updated_at = datetime('now','localtime') WHERE id = ?",
      {to, fileName, subDir, id});
  if (!move) return std::unexpected(move.error());
  if (auto done = move->run(); !done) return std::unexpected(done.error());

  const std::string detail = dumpJson(Json{{"from", from}, {"to", to}});
  auto log = (*db)->query("INSERT INTO audit_logs (event_type, invoice_id, detail) VALUES (?, ?, ?)",
                          {eventType, id, std::string_view(detail)});
  if (!log) return std::unexpected(log.error());
  if (auto done = log->run(); !done) return std::unexpected(done.error());

  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return true;
}

}  // namespace ivbk::store
