// Store: aggregates over the invoice rows, duplicates and reusable recognition results.
#include <fmt/format.h>

#include "store/convert.h"
#include "store/invoices.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

// Pairs of non-empty code and number that occur more than once. Rows with an empty code
// or number are never duplicates.
constexpr const char* kDuplicatePairs =
    "SELECT invoice_code, invoice_number FROM invoices WHERE invoice_code != '' AND invoice_number != '' "
    "GROUP BY invoice_code, invoice_number HAVING COUNT(*) > 1";

// The condition selecting duplicate rows, within one folder when inRoot (its two
// parameters are then that folder). A pair repeated inside a folder is necessarily
// repeated in the whole table, so the folder's groups are only counted among the pairs
// the code/number index finds repeated overall: the folder's rows need not all be read.
// The "+" keeps the planner off the root index, which in a library where every row
// shares one folder selects everything.
std::string duplicateCondition(bool inRoot) {
  // Without a folder, any row whose pair is in the repeated set qualifies, across the whole table.
  if (!inRoot) return fmt::format("(invoice_code, invoice_number) IN ({})", kDuplicatePairs);
  // Example: pair (A,1) is in folder X twice and in folder Y once. The inner select keeps it for
  // X, so both X rows match; for Y its count is 1, so the Y row does not.
  return fmt::format(
      "+root_dir = ? AND (invoice_code, invoice_number) IN (SELECT invoice_code, invoice_number FROM invoices "
      "WHERE +root_dir = ? AND invoice_code != '' AND invoice_number != '' "
      "AND (invoice_code, invoice_number) IN ({}) "
      "GROUP BY invoice_code, invoice_number HAVING COUNT(*) > 1)",
      kDuplicatePairs);
}

// The rows the current recogniser produced without error.
constexpr const char* kRecognised = "parse_error = '' AND parse_version = ?";

// No row reads as 0 rather than an error, unlike Connection::queryInt.
Result<int64_t> countOf(sql::Connection& db, const std::string& sql, std::initializer_list<sql::Value> params) {
  auto st = db.query(sql, params);
  if (!st) return std::unexpected(st.error());
  auto n = st->firstRow([&] { return st->int64(0); });
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

}  // namespace

// An aggregate without GROUP BY returns one row even over no rows. Each SUM is then NULL, hence
// optionalReal; value_or only covers a missing row.
Result<Summary> Store::GetSummary(std::string_view rootDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  std::string sql = "SELECT COUNT(*), SUM(total_amount), SUM(amount), SUM(tax_amount) FROM invoices";
  if (!rootDir.empty()) sql += " WHERE root_dir = ?";
  // The ? exists only when a folder is given, so the parameter list must match the text built
  // above.
  auto st = rootDir.empty() ? (*db)->query(sql, {}) : (*db)->query(sql, {rootDir});
  if (!st) return std::unexpected(st.error());
  auto s = st->firstRow([&] {
    return Summary{st->int64(0), st->optionalReal(1), st->optionalReal(2), st->optionalReal(3)};
  });
  if (!s) return std::unexpected(s.error());
  return s->value_or(Summary{});
}

Result<std::vector<MonthlyStat>> Store::GetMonthlyTrend(std::string_view rootDir, int64_t months) {
  // Non-positive months fall back to 12. With months = 3 the modifier is "-3 months", so
  // date('now', ?) gives the date three months before today (UTC).
  if (months <= 0) months = 12;
  const std::string modifier = fmt::format("-{} months", months);
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // The month key is the first seven characters of invoice_date. The >= test compares text, so it
  // orders correctly for dates written YYYY-MM-DD. Rows with an empty date are left out, and the
  // newest month comes first.
  const std::string sql = fmt::format(
      "SELECT substr(invoice_date, 1, 7) AS month, COUNT(*), SUM(total_amount) FROM invoices "
      "WHERE {}invoice_date != '' AND invoice_date >= date('now', ?) GROUP BY month ORDER BY month DESC",
      rootDir.empty() ? "" : "root_dir = ? AND ");
  auto st = rootDir.empty() ? (*db)->query(sql, {std::string_view(modifier)})
                            : (*db)->query(sql, {rootDir, std::string_view(modifier)});
  if (!st) return std::unexpected(st.error());
  std::vector<MonthlyStat> out;
  auto done = st->eachRow([&] { out.push_back({st->text(0), st->int64(1), st->optionalReal(2)}); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<SellerStat>> Store::GetSellerTop(std::string_view rootDir, int64_t limit) {
  // Non-positive limit falls back to 10. Sellers are ranked by their summed totals.
  if (limit <= 0) limit = 10;
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  const std::string sql = fmt::format(
      "SELECT seller_name, COUNT(*), SUM(total_amount) FROM invoices WHERE seller_name != ''{} "
      "GROUP BY seller_name ORDER BY SUM(total_amount) DESC LIMIT ?",
      rootDir.empty() ? "" : " AND root_dir = ?");
  auto st = rootDir.empty() ? (*db)->query(sql, {limit}) : (*db)->query(sql, {rootDir, limit});
  if (!st) return std::unexpected(st.error());
  std::vector<SellerStat> out;
  auto done = st->eachRow([&] { out.push_back({st->text(0), st->int64(1), st->optionalReal(2)}); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<bool> Store::IsDuplicate(std::string_view invoiceCode, std::string_view invoiceNumber,
                                std::span<const int64_t> excludeIds) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // An empty code or number never counts as a duplicate, even when the caller passes both empty.
  std::string sql =
      "SELECT COUNT(*) FROM invoices WHERE invoice_code = ? AND invoice_number = ? "
      "AND invoice_code != '' AND invoice_number != ''";
  // The excluded ids follow the code and number as parameters 3 onward; for example, two ids fill
  // parameters 3 and 4.
  if (!excludeIds.empty()) sql += fmt::format(" AND id NOT IN ({})", placeholders(excludeIds.size()));
  std::vector<sql::Value> args{invoiceCode, invoiceNumber};
  args.insert(args.end(), excludeIds.begin(), excludeIds.end());
  auto st = (*db)->query(sql, args);
  if (!st) return std::unexpected(st.error());
  auto n = st->firstRow([&] { return st->int64(0); });
  if (!n) return std::unexpected(n.error());
  // True when any other row, outside the exclusions, shares the pair.
  return n->value_or(0) > 0;
}

Result<std::vector<InvoiceRecord>> Store::GetDuplicateInvoices(std::string_view rootDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  const bool inRoot = !rootDir.empty();
  const std::string sql =
      fmt::format("SELECT {} FROM invoices WHERE {}", invoiceColumnList(), duplicateCondition(inRoot));
  // The folder is bound twice, once for each ? in duplicateCondition(true).
  auto st = inRoot ? (*db)->query(sql, {rootDir, rootDir}) : (*db)->query(sql, {});
  if (!st) return std::unexpected(st.error());
  std::vector<InvoiceRecord> out;
  // A row that fails to scan ends the loop, and its error is returned.
  auto done = st->eachRow([&]() -> Result<> {
    auto rec = scanInvoice(*st);
    if (!rec) return std::unexpected(rec.error());
    out.push_back(std::move(*rec));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<int64_t> Store::GetUnrecognizedCount(std::string_view rootDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // Counts rows with any recorded parse error, not rows from an older parser version, so it is not
  // the complement of GetDirectoryStats' parsed count.
  if (rootDir.empty()) return countOf(**db, "SELECT COUNT(*) FROM invoices WHERE parse_error != ''", {});
  return countOf(**db, "SELECT COUNT(*) FROM invoices WHERE parse_error != '' AND root_dir = ?", {rootDir});
}

Result<DirectoryStats> Store::GetDirectoryStats(std::string_view rootDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  DirectoryStats s;
  // rootDir is bound even when empty, so an empty folder selects the rows whose root is empty.
  auto total = countOf(**db, "SELECT COUNT(*) FROM invoices WHERE root_dir = ?", {rootDir});
  if (!total) return std::unexpected(total.error());
  auto parsed = countOf(**db, fmt::format("SELECT COUNT(*) FROM invoices WHERE root_dir = ? AND {}", kRecognised),
                        {rootDir, std::string_view(kParseVersion)});
  if (!parsed) return std::unexpected(parsed.error());
  auto duplicates =
      countOf(**db, fmt::format("SELECT COUNT(*) FROM invoices WHERE {}", duplicateCondition(true)), {rootDir, rootDir});
  if (!duplicates) return std::unexpected(duplicates.error());
  s.TotalFiles = *total;
  s.ParsedFiles = *parsed;
  // FailedFiles counts every row not recognised without error by the current version, stale
  // parse_version included. The three counts run as separate queries outside a transaction, so the
  // clamp keeps the result from going negative if rows change between them.
  s.FailedFiles = *parsed < *total ? *total - *parsed : 0;
  s.DuplicateFiles = *duplicates;
  return s;
}

Result<> Store::EachRecognisedRecord(std::string_view rootDir, const std::function<void(InvoiceRecord&&)>& visit) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->query(
      fmt::format("SELECT {} FROM invoices WHERE root_dir = ? AND {}", invoiceColumnList(), kRecognised),
      {rootDir, std::string_view(kParseVersion)});
  // Prepare and step failures get the same context text; scan failures get their own.
  if (!st) return wrap("查询已解析发票失败", st.error());
  return st->eachRow(
      [&]() -> Result<> {
        auto rec = scanInvoice(*st);
        if (!rec) return wrap("扫描行失败", rec.error());
        // visit runs while the statement is still stepping, so the lease stays held until the last
        // row is visited.
        visit(std::move(*rec));
        return {};
      },
      "查询已解析发票失败");
}

Result<std::vector<InvoiceRecord>> Store::GetRecognisedRecords(std::string_view rootDir) {
  std::vector<InvoiceRecord> out;
  auto done = EachRecognisedRecord(rootDir, [&](InvoiceRecord&& r) { out.push_back(std::move(r)); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::vector<parser::InvoiceData>> Store::GetParsedInvoices(std::string_view rootDir) {
  std::vector<parser::InvoiceData> out;
  // Each record is converted as it arrives, so whole records are not kept.
  auto done = EachRecognisedRecord(rootDir, [&](InvoiceRecord&& r) { out.push_back(ToParserInvoiceData(r)); });
  if (!done) return std::unexpected(done.error());
  return out;
}

Result<std::optional<int64_t>> Store::InvoiceIDBySource(std::string_view sourcePath) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->query("SELECT id FROM invoices WHERE source_path = ?", {sourcePath});
  if (!st) return std::unexpected(st.error());
  // firstRow's nullopt passes through as an empty optional; only the first matching row is read.
  return st->firstRow([&] { return st->int64(0); });
}

}  // namespace ivbk::store
