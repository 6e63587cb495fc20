/*
 * Implements thin wrappers over the SQLite C API. Connection opens a handle and prepares
 * statements; Statement binds parameters, steps through rows and reads columns; Transaction
 * brackets a write. A caller prepares or queries on a Connection, binds by 1-based index, then
 * steps until done. Every SQLite failure becomes an Error carrying the text from sqlite3_errmsg or
 * sqlite3_errstr. Statement owns its sqlite3_stmt through a finalizing unique_ptr, while
 * Connection owns the raw handle and closes it once, in close or the destructor; a Transaction
 * holds a raw Connection pointer, so it must not outlive that connection.
 */
#include "store/sqlite.h"

#include <utility>

namespace ivbk::sql {

static Error lastError(sqlite3* db) { return Error{sqlite3_errmsg(db)}; }

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at bind time, so the view only has to live through
  // this call. The explicit length means the text need not be NUL-terminated.
  sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}
Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_.get(), index, value);
  return *this;
}
Statement& Statement::bind(int index, std::optional<double> value) {
  // An empty optional binds SQL NULL rather than a number.
  return value ? bind(index, *value) : bindNull(index);
}
Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}
Statement& Statement::bind(int index, const Value& value) {
  std::visit(
      [&](const auto& v) {
        // The nullptr_t alternative has no bind overload, so it goes to bindNull; the other three
        // alternatives each pick their matching overload.
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::nullptr_t>) {
          bindNull(index);
        } else {
          bind(index, v);
        }
      },
      value);
  return *this;
}

Statement& Statement::bindFrom(int first, std::span<const Value> values) {
  // For example, first = 3 with two values binds them to parameters 3 and 4.
  for (const auto& v : values) bind(first++, v);
  return *this;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as SQLITE_BUSY or a constraint failure, becomes an error carrying the
  // message of the connection that owns the statement.
  return std::unexpected(lastError(sqlite3_db_handle(stmt_.get())));
}

Result<> Statement::run() {
  // Rows are discarded; the loop ends on the first false or the first error.
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // After this the statement can run again, but every parameter is back to NULL, so each reuse
  // must bind afresh.
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_.get(), col);
  // A NULL column reads as an empty string, the same as empty text; isNull tells the two apart.
  // The byte count is taken after column_text, so embedded NULs are kept.
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), col)));
}
int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_.get(), col); }
std::optional<double> Statement::optionalReal(int col) const {
  if (isNull(col)) return std::nullopt;
  return real(col);
}
bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand back a handle that carries the message, and it must be closed
    // anyway. Without a handle, only the generic text for the code is available.
    Error e{db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    sqlite3_close_v2(db);
    return std::unexpected(e);
  }
  sqlite3_extended_result_codes(db, 0);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { (void)close(); }

Result<> Connection::close() {
  if (db_ == nullptr) return {};
  const int rc = sqlite3_close_v2(db_);
  // The handle is forgotten even when closing reports an error, so a later close or the destructor
  // returns success instead of closing twice.
  db_ = nullptr;
  if (rc != SQLITE_OK) return fail(sqlite3_errstr(rc));
  return {};
}

Result<> Connection::exec(std::string_view sql) {
  char* msg = nullptr;
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    // sqlite3_exec allocates msg; it is copied into the Error and then freed with sqlite3_free.
    Error e{msg != nullptr ? msg : sqlite3_errmsg(db_)};
    sqlite3_free(msg);
    return std::unexpected(e);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; any text after it is ignored.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(lastError(db_));
  }
  return Statement(stmt);
}

Result<Statement> Connection::query(std::string_view sql, std::span<const Value> params) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bindFrom(1, params);
  return st;
}

Result<int64_t> Connection::queryInt(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto n = st->firstRow([&] { return st->int64(0); });
  if (!n) return std::unexpected(n.error());
  // No row is an error carrying kNoRows here, unlike firstRow, which gives nullopt.
  if (!*n) return fail(std::string(kNoRows));
  return **n;
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::lastInsertId() const { return sqlite3_last_insert_rowid(db_); }
std::string Connection::errorMessage() const { return sqlite3_errmsg(db_); }

Result<Transaction> Transaction::begin(Connection& conn) {
  // IMMEDIATE takes the write lock up front, so the busy timeout applies here rather than
  // failing later on a lock upgrade.
  if (auto r = conn.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  // A transaction destroyed uncommitted rolls back and ignores any failure; a moved-from one has a
  // null conn_ and does nothing.
  if (conn_ != nullptr) (void)conn_->exec("ROLLBACK");
}

Result<> Transaction::commit() {
  // conn_ is cleared before COMMIT so the destructor issues no second ROLLBACK. A failed COMMIT is
  // rolled back here and its error returned.
  Connection* conn = std::exchange(conn_, nullptr);
  if (auto r = conn->exec("COMMIT"); !r) {
    (void)conn->exec("ROLLBACK");
    return r;
  }
  return {};
}

}  // namespace ivbk::sql
