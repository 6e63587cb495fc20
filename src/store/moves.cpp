// Store: a file's row follows the file when it is renamed or moved. Each move is noted in
// file_moves before the file is touched and the note goes in the same transaction that
// moves the row, so a move cut short by a crash is found and put right at the next start.
#include <fmt/format.h>

#include "common/json.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

Result<> run(sql::Connection& db, std::string_view text, std::initializer_list<sql::Value> params) {
  auto st = db.query(text, params);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

}  // namespace

Result<int64_t> Store::NoteMove(std::string_view from, std::string_view to, std::string_view eventType) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // The row is taken by its id now, while the file is still under from: whatever comes to
  // lie under a path later, the record step moves this row and no other.
  auto st = (*db)->query(
      "INSERT INTO file_moves (invoice_id, from_path, to_path, event_type) "
      "VALUES ((SELECT id FROM invoices WHERE source_path = ?), ?, ?, ?)",
      {from, from, to, eventType});
  if (!st) return std::unexpected(st.error());
  if (auto done = st->run(); !done) return std::unexpected(done.error());
  return (*db)->lastInsertId();
}

Result<bool> Store::CompleteMove(int64_t moveId, std::string_view fileName, std::string_view subDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return wrap("开启事务失败", tx.error());

  std::optional<PendingMove> move;
  {
    auto find = (*db)->query("SELECT invoice_id, from_path, to_path, event_type FROM file_moves WHERE id = ?", {moveId});
    if (!find) return std::unexpected(find.error());
    auto found = find->firstRow([&] {
      return PendingMove{moveId, find->isNull(0) ? std::nullopt : std::optional(find->int64(0)), find->text(1),
                         find->text(2), find->text(3)};
    });
    if (!found) return std::unexpected(found.error());
    move = std::move(*found);
  }
  if (!move) return false;

  // Nothing was at the new path on disk (moves never replace a file), so a row still kept
  // under it describes a file that is gone and must not pass for the moved one.
  if (auto r = run(**db, "DELETE FROM invoices WHERE source_path = ? AND id IS NOT ?", {move->to, move->invoiceId ? sql::Value(*move->invoiceId) : sql::Value(nullptr)}); !r) {
    return std::unexpected(r.error());
  }
  bool moved = false;
  if (move->invoiceId) {
    // The row keeps its id, its corrected values and its list of corrected fields.
    if (auto r = run(**db,
                     "UPDATE invoices SET source_path = ?, file_name = ?, sub_dir = ?, "
                     "updated_at = datetime('now','localtime') WHERE id = ?",
                     {move->to, fileName, subDir, *move->invoiceId});
        !r) {
      return std::unexpected(r.error());
    }
    moved = (*db)->changes() > 0;
  }
  if (moved) {
    const std::string detail = dumpJson(Json{{"from", move->from}, {"to", move->to}});
    if (auto r = run(**db, "INSERT INTO audit_logs (event_type, invoice_id, detail) VALUES (?, ?, ?)",
                     {std::string_view(move->eventType), *move->invoiceId, std::string_view(detail)});
        !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = run(**db, "DELETE FROM file_moves WHERE id = ?", {moveId}); !r) return std::unexpected(r.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error());
  return moved;
}

Result<> Store::ForgetMove(int64_t moveId) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  return run(**db, "DELETE FROM file_moves WHERE id = ?", {moveId});
}

Result<std::vector<PendingMove>> Store::PendingMoves() {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare("SELECT id, invoice_id, from_path, to_path, event_type FROM file_moves ORDER BY id");
  if (!st) return std::unexpected(st.error());
  std::vector<PendingMove> out;
  auto done = st->eachRow([&] {
    out.push_back(PendingMove{st->int64(0), st->isNull(1) ? std::nullopt : std::optional(st->int64(1)), st->text(2),
                              st->text(3), st->text(4)});
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace ivbk::store
