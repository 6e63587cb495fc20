#pragma once
// Small owning wrappers over the SQLite C API; every failure is an Error value carrying
// SQLite's own message.
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/error.h"

namespace ivbk::sql {

// The text SQLite's callers see when a single-row read finds no row.
inline constexpr std::string_view kNoRows = "查询没有返回结果";

// One statement parameter; text is borrowed and must outlive the bind call.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string_view>;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::optional<double> value);
  Statement& bindNull(int index);
  Statement& bind(int index, const Value& value);
  // Binds values to the parameters first, first + 1, ... in order.
  Statement& bindFrom(int first, std::span<const Value> values);

  // Advances one row: true with a row, false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Result<> run();
  // Steps through every row, calling read() on each; read returns nothing or Result<>,
  // and its first failure ends the loop. A failed step comes back wrapped in
  // stepFailure when one is given, else unchanged.
  template <class Read>
  Result<> eachRow(Read&& read, std::string_view stepFailure = {});
  // Steps once: read()'s value for a row, nullopt when there is none.
  template <class Read>
  Result<std::optional<std::invoke_result_t<Read>>> firstRow(Read&& read);
  void reset();

  std::string text(int col) const;
  int64_t int64(int col) const;
  double real(int col) const;
  std::optional<double> optionalReal(int col) const;
  bool isNull(int col) const;

  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares and binds the parameters 1..n in order (text is copied by the bind).
  Result<Statement> query(std::string_view sql, std::span<const Value> params);
  Result<Statement> query(std::string_view sql, std::initializer_list<Value> params) {
    return query(sql, std::span<const Value>(params.begin(), params.size()));
  }
  // Runs a query that yields one integer.
  Result<int64_t> queryInt(std::string_view sql);
  int64_t changes() const;
  int64_t lastInsertId() const;
  std::string errorMessage() const;
  Result<> close();
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

template <class Read>
Result<> Statement::eachRow(Read&& read, std::string_view stepFailure) {
  for (;;) {
    auto row = step();
    if (!row) return stepFailure.empty() ? std::unexpected(row.error()) : wrap(stepFailure, row.error());
    if (!*row) return {};
    if constexpr (std::is_void_v<std::invoke_result_t<Read>>) {
      read();
    } else if (auto r = read(); !r) {
      return r;
    }
  }
}

template <class Read>
Result<std::optional<std::invoke_result_t<Read>>> Statement::firstRow(Read&& read) {
  auto row = step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::invoke_result_t<Read>>();
  return std::optional<std::invoke_result_t<Read>>(read());
}

// Rolls back unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Result<> commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace ivbk::sql
