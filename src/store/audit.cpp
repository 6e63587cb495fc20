// Store: the append-only audit log.
#include <fmt/format.h>

#include "common/json.h"
#include "store/records_json.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

// Used whenever a caller passes a limit of zero or less.
constexpr int64_t kDefaultLimit = 50;

Result<> append(Store& store, std::string_view eventType, int64_t invoiceId, std::string_view detail) {
  // An error from DB() is returned unchanged, and nothing is written.
  auto db = store.DB();
  if (!db) return std::unexpected(db.error());
  // No invoice is stored as NULL rather than as a made-up id.
  const sql::Value invoice = invoiceId > 0 ? sql::Value(invoiceId) : sql::Value(nullptr);
  auto st = (*db)->query("INSERT INTO audit_logs (event_type, invoice_id, detail) VALUES (?, ?, ?)",
                         {eventType, invoice, detail});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

Result<std::vector<AuditLog>> readLogs(Store& store, std::string_view eventType, bool byType, int64_t limit,
                                       int64_t offset) {
  // Non-positive limits fall back to 50 and negative offsets to 0, so limit 0 with offset -5 reads
  // the newest 50 rows.
  if (limit <= 0) limit = kDefaultLimit;
  if (offset < 0) offset = 0;
  auto db = store.DB();
  if (!db) return std::unexpected(db.error());
  // Only the WHERE clause is chosen as text; the type value itself is bound as a parameter, and
  // ordering by id descending lists the newest entry first.
  const std::string sql = fmt::format(
      "SELECT id, event_type, invoice_id, detail, created_at FROM audit_logs {}ORDER BY id DESC LIMIT ? OFFSET ?",
      byType ? "WHERE event_type = ? " : "");
  // Bound values follow the placeholders in order: type, limit, offset when filtering, otherwise
  // just limit and offset.
  auto st = byType ? (*db)->query(sql, {eventType, limit, offset}) : (*db)->query(sql, {limit, offset});
  if (!st) return std::unexpected(st.error());
  std::vector<AuditLog> out;
  auto done = st->eachRow([&] {
    AuditLog a;
    a.ID = st->int64(0);
    a.EventType = st->text(1);
    // A NULL or non-positive invoice_id leaves InvoiceID at its default, matching how append
    // stores a missing invoice.
    if (sqlite3_column_type(st->handle(), 2) == SQLITE_INTEGER && st->int64(2) > 0) a.InvoiceID = st->int64(2);
    a.Detail = st->text(3);
    a.CreatedAt = st->text(4);
    out.push_back(std::move(a));
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace

Result<> Store::AppendAuditLog(std::string_view eventType, int64_t invoiceId, std::string_view message) {
  // A plain message is stored as a JSON object with one message field; AppendAuditLogJSON stores
  // its detail text as given.
  return append(*this, eventType, invoiceId, dumpJson(Json{{"message", message}}));
}

Result<> Store::AppendAuditLogJSON(std::string_view eventType, int64_t invoiceId, std::string_view detail) {
  return append(*this, eventType, invoiceId, detail);
}

Result<std::vector<AuditLog>> Store::QueryAuditLogs(int64_t limit, int64_t offset) {
  return readLogs(*this, {}, false, limit, offset);
}

Result<std::vector<AuditLog>> Store::QueryAuditLogsByType(std::string_view eventType, int64_t limit, int64_t offset) {
  return readLogs(*this, eventType, true, limit, offset);
}

Result<int64_t> Store::GetAuditLogCount() {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // Counts every row of every type, not only those a typed query would return.
  return (*db)->queryInt("SELECT COUNT(*) FROM audit_logs");
}

Result<std::string> Store::ExportAuditLogs(int64_t limit, int64_t offset) {
  // The export uses the same paging and defaults as QueryAuditLogs, newest first.
  auto logs = QueryAuditLogs(limit, offset);
  if (!logs) return std::unexpected(logs.error());
  // Invalid UTF-8 in a stored text is replaced rather than failing the export.
  return dumpJson(auditLogsJson(*logs), 2);
}

}  // namespace ivbk::store
