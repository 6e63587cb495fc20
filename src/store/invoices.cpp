/*
 * Reads and writes invoice rows through the field table of fields.h. invoiceColumnList and
 * upsertInvoiceSql build their SQL text once from that table, while upsertInvoiceArgs binds a
 * record's values and scanInvoice reads a row back; both walk the fields in the same column order,
 * so placeholders, values and columns line up by position. BatchUpsertInvoices reads the stored
 * rows for the batch, re-applies their corrections and upserts every record in one transaction.
 * The delete helpers remove rows by id, by path or by root directory.
 */
#include "store/invoices.h"

#include <fmt/format.h>

#include <unordered_map>

#include "common/numbers.h"
#include "store/corrections.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

// With upsertOnly, the Never fields (id, created_at, updated_at) are left out, giving the insert
// column list in the order upsertInvoiceArgs fills.
std::vector<std::string> columnNames(bool upsertOnly = false) {
  std::vector<std::string> names;
  forEachInvoiceField([&](const FieldInfo& f, auto) {
    if (!upsertOnly || f.upsert != Upsert::Never) names.emplace_back(f.column);
  });
  return names;
}

// Reads one row field by field, moving col on by one per field, so the SELECT must list its
// columns as invoiceColumnList does. Only the first unreadable column is remembered and reading
// goes on to the end.
struct RowReader {
  const sql::Statement& st;
  int col = 0;
  std::optional<Error> error;

  void fail(const char* name) {
    if (!error) error = Error{fmt::format("列 {} 的值不是数字: \"{}\"", name, st.text(col))};
  }
  std::optional<double> number(const char* name) {
    // Numbers stored as text, such as '12.50', are accepted when parseDecimal reads them; other
    // text and any other column type are recorded as errors.
    switch (sqlite3_column_type(st.handle(), col)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return st.real(col);
      case SQLITE_NULL:
        return std::nullopt;
      default:
        if (auto v = parseDecimal(st.text(col))) return v;
        fail(name);
        return std::nullopt;
    }
  }
  void operator()(const char*, std::string& v) { v = st.text(col++); }
  void operator()(const char* name, std::optional<double>& v) {
    v = number(name);
    ++col;
  }
  void operator()(const char* name, int64_t& v) {
    // A real value is truncated toward zero by the cast, so 3.9 reads as 3. NULL or unreadable
    // text records an error and leaves v at its default.
    if (sqlite3_column_type(st.handle(), col) == SQLITE_INTEGER) {
      v = st.int64(col);
    } else if (auto n = number(name)) {
      v = static_cast<int64_t>(*n);
    } else {
      fail(name);
    }
    ++col;
  }
};

}  // namespace

const std::string& invoiceColumnList() {
  // Built once, in the column order scanInvoice expects.
  static const std::string list = fmt::format("{}", fmt::join(columnNames(), ", "));
  return list;
}

const std::string& upsertInvoiceSql() {
  static const std::string sql = [] {
    const auto inserted = columnNames(true);
    std::vector<std::string> updates;
    // A re-recognition that reads the same code, number, date and total is the same invoice:
    // the user's verification result stays. (The corrections are already in the new values.)
    constexpr const char* kSameInvoice =
        "invoices.invoice_code = excluded.invoice_code AND invoices.invoice_number = excluded.invoice_number AND "
        "invoices.invoice_date = excluded.invoice_date AND invoices.total_amount IS excluded.total_amount";
    forEachInvoiceField([&](const FieldInfo& f, auto) {
      // InsertOnly fields (source_path, root_dir, manual_fields) get no SET clause, so an update
      // keeps them; the correction list changes only through addManualField.
      if (f.upsert == Upsert::Always) {
        updates.push_back(fmt::format("{0} = excluded.{0}", f.column));
      } else if (f.upsert == Upsert::SameInvoice) {
        // The total is compared with IS, so two NULL totals count as equal; with = the test would
        // be NULL, take the ELSE branch and replace the verification result.
        updates.push_back(fmt::format("{0} = CASE WHEN {1} THEN invoices.{0} ELSE excluded.{0} END", f.column, kSameInvoice));
      }
    });
    // updated_at is a Never field, so it is stamped here on every update; an insert leaves it to
    // the database.
    updates.emplace_back("updated_at = datetime('now','localtime')");
    // Takes the form INSERT INTO invoices (source_path, file_name, …) VALUES (?,?,…) ON
    // CONFLICT(source_path) DO UPDATE SET file_name = excluded.file_name, ….
    return fmt::format("INSERT INTO invoices ({}) VALUES ({}) ON CONFLICT(source_path) DO UPDATE SET {}",
                       fmt::join(inserted, ", "), placeholders(inserted.size()), fmt::join(updates, ", "));
  }();
  return sql;
}

Result<InvoiceRecord> scanInvoice(const sql::Statement& row) {
  InvoiceRecord r;
  RowReader reader{row};
  forEachInvoiceField(r, [&](const FieldInfo& f, auto& field) { reader(f.column, field); });
  if (reader.error) return std::unexpected(*reader.error);
  return r;
}

// The array has one entry per non-Never field, the same count as the insert's placeholders; an
// empty amount binds NULL.
std::array<sql::Value, kUpsertFieldCount> upsertInvoiceArgs(const InvoiceRecord& r) {
  std::array<sql::Value, kUpsertFieldCount> args;
  size_t i = 0;
  forEachInvoiceField(r, [&](const FieldInfo& f, const auto& field) {
    if (f.upsert == Upsert::Never) return;
    auto& arg = args[i++];
    using T = std::decay_t<decltype(field)>;
    if constexpr (std::is_same_v<T, std::optional<double>>) {
      arg = field ? sql::Value(*field) : sql::Value(nullptr);
    } else if constexpr (std::is_same_v<T, std::string>) {
      arg = std::string_view(field);
    } else {
      arg = field;
    }
  });
  return args;
}

// For example, 3 gives "?,?,?" and 0 gives an empty string.
std::string placeholders(size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

namespace {

Result<> bindUpsert(sql::Statement& st, const InvoiceRecord& r) {
  // Binding starts at parameter 1. The statement is reset even when the run fails, so the same
  // prepared statement can take the next record.
  auto done = st.bindFrom(1, upsertInvoiceArgs(r)).run();
  st.reset();
  return done;
}

// Reads the stored rows for the batch's paths. Paths go in slices so that any batch size
// stays below SQLite's limit on parameters per statement.
Result<std::unordered_map<std::string, InvoiceRecord>> storedRows(sql::Connection& db,
                                                                   std::span<const InvoiceRecord> records) {
  constexpr size_t kSlice = 1000;
  std::unordered_map<std::string, InvoiceRecord> stored;
  // For example, 2500 records are read in slices of 1000, 1000 and 500.
  for (size_t start = 0; start < records.size(); start += kSlice) {
    const size_t n = std::min(kSlice, records.size() - start);
    std::vector<sql::Value> paths;
    paths.reserve(n);
    for (const auto& r : records.subspan(start, n)) paths.emplace_back(std::string_view(r.SourcePath));
    auto st = db.query(fmt::format("SELECT {} FROM invoices WHERE source_path IN ({})", invoiceColumnList(),
                                   placeholders(n)),
                       paths);
    if (!st) return std::unexpected(st.error());
    auto done = st->eachRow([&] {
      // A row that cannot be read only loses the chance to restore its corrections.
      if (auto rec = scanInvoice(*st)) stored.emplace(rec->SourcePath, std::move(*rec));
    });
    if (!done) return std::unexpected(done.error());
  }
  return stored;
}

template <class T>
Result<> deleteWhereIn(Store& store, const char* column, std::span<const T> items) {
  // An empty list returns before the database is opened, which also keeps "IN ()" out of the SQL.
  if (items.empty()) return {};
  auto db = store.DB();
  if (!db) return std::unexpected(db.error());
  const std::vector<sql::Value> values(items.begin(), items.end());
  auto st = (*db)->query(fmt::format("DELETE FROM invoices WHERE {} IN ({})", column, placeholders(items.size())), values);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

}  // namespace

// Unlike BatchUpsertInvoices, this does not open a transaction or re-apply stored corrections; the
// record is written as given.
Result<> Store::UpsertInvoice(const InvoiceRecord& record) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->prepare(upsertInvoiceSql());
  if (!st) return std::unexpected(st.error());
  return bindUpsert(*st, record);
}

// The records are taken mutably because restoreManualFields writes the corrected values into them,
// and the caller sees those values afterwards.
Result<> Store::BatchUpsertInvoices(std::span<InvoiceRecord> records) {
  if (records.empty()) return {};
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // The stored corrections are read inside the write transaction, so an edit made while
  // the batch was being recognised cannot be overwritten by it.
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return wrap("开启事务失败", tx.error());
  auto stored = storedRows(**db, records);
  if (!stored) return wrap("读取已保存的发票失败", stored.error());
  restoreManualFields(records, *stored);

  auto st = (*db)->prepare(upsertInvoiceSql());
  if (!st) return wrap("预编译语句失败", st.error());
  // The first record that fails stops the loop and its path is named in the error; the commit is
  // then not reached.
  for (const auto& r : records) {
    if (auto done = bindUpsert(*st, r); !done) return wrap(fmt::format("插入发票失败 ({})", r.SourcePath), done.error());
  }
  return tx->commit();
}

Result<std::optional<InvoiceRecord>> Store::GetInvoice(int64_t id) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto st = (*db)->query(fmt::format("SELECT {} FROM invoices WHERE id = ?", invoiceColumnList()), {id});
  if (!st) return std::unexpected(st.error());
  // There are three outcomes: an error from the step itself, an empty optional when no row has the
  // id, or a row that scanInvoice could not read.
  auto row = st->firstRow([&] { return scanInvoice(*st); });
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<InvoiceRecord>();
  auto& rec = **row;
  if (!rec) return std::unexpected(rec.error());
  return std::optional<InvoiceRecord>(std::move(*rec));
}

Result<> Store::DeleteInvoices(std::span<const int64_t> ids) { return deleteWhereIn(*this, "id", ids); }

Result<> Store::DeleteInvoicesBySourcePaths(std::span<const std::string> paths) {
  return deleteWhereIn(*this, "source_path", paths);
}

// Both deletes run in one transaction, so a root directory's invoices and its directory snapshots
// are removed together.
Result<> Store::DeleteAllByRootDir(std::string_view rootDir) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return std::unexpected(tx.error());
  for (const char* sql : {"DELETE FROM invoices WHERE root_dir = ?", "DELETE FROM directory_snapshots WHERE root_dir = ?"}) {
    auto st = (*db)->query(sql, {rootDir});
    if (!st) return std::unexpected(st.error());
    if (auto done = st->run(); !done) return done;
  }
  return tx->commit();
}

}  // namespace ivbk::store
