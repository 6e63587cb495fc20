#pragma once
// The invoice store: one SQLite database file shared by every task of the process.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/types.h"
#include "store/checks.h"
#include "store/records.h"
#include "store/sqlite.h"

namespace ivbk::store {

inline constexpr int kSchemaVersion = 9;
inline constexpr const char* kDatabaseFile = "ivbk.db";

class Store;

// A move of a library file noted before the file was touched and not yet finished.
struct PendingMove {
  int64_t id = 0;
  std::optional<int64_t> invoiceId;  // the row of the file when the move was noted
  std::string from;
  std::string to;
  std::string eventType;
};

// A connection lent to one task; it goes back to the store's pool when the lease ends.
// Each connection carries the store's PRAGMA settings.
class Lease {
 public:
  Lease(Store* owner, std::unique_ptr<sql::Connection> conn) : owner_(owner), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  sql::Connection* operator->() const { return conn_.get(); }
  sql::Connection& operator*() const { return *conn_; }

 private:
  Store* owner_;
  std::unique_ptr<sql::Connection> conn_;
};

class Store {
 public:
  // Opens (creating if absent) ivbk.db in configDir and brings the schema to the current version.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& configDir);
  ~Store();

  // Closes every idle connection; leases still out close when they come back.
  Result<> Close();
  // A connection for the calling task.
  Result<Lease> DB();
  // A number that differs from any earlier one once a change to the database has been
  // committed since, by any connection or process. Read on a connection of its own that
  // never writes: SQLite counts there every commit made elsewhere.
  Result<int64_t> DataVersion();
  const std::string& dbPath() const { return dbPath_; }

  // Invoice rows, keyed by the file path (invoices.cpp).
  Result<> UpsertInvoice(const InvoiceRecord& record);
  // Saves the batch in one transaction, all or nothing. Corrections stored for a path are
  // first copied into its record, in place.
  Result<> BatchUpsertInvoices(std::span<InvoiceRecord> records);
  // No row gives an empty optional, not an error.
  Result<std::optional<InvoiceRecord>> GetInvoice(int64_t id);
  Result<> DeleteInvoices(std::span<const int64_t> ids);
  Result<> DeleteInvoicesBySourcePaths(std::span<const std::string> paths);
  Result<> DeleteAllByRootDir(std::string_view rootDir);
  // Moves of library files (moves.cpp). NoteMove records a move (the row now under from,
  // by its id) before the file is touched and returns the note's id. After the file moved,
  // CompleteMove gives that row the new path (its corrections stay with it), writes the
  // move to the audit log as the noted event type and clears the note, in one
  // transaction; a row left under the new path goes. False when the file had no row.
  // ForgetMove clears a note whose file stayed where it was.
  Result<int64_t> NoteMove(std::string_view from, std::string_view to, std::string_view eventType);
  Result<bool> CompleteMove(int64_t moveId, std::string_view fileName, std::string_view subDir);
  Result<> ForgetMove(int64_t moveId);
  // The notes still open, oldest first: moves a crash cut short.
  Result<std::vector<PendingMove>> PendingMoves();

  // The user's corrections and the verification result (corrections.cpp).
  Result<> UpdateInvoiceFieldBySource(std::string_view sourcePath, std::string_view key, std::string_view value);
  Result<> UpdateVerifyStatus(int64_t id, std::string_view status, std::string_view message);

  // Lists (query.cpp).
  Result<QueryResult> QueryInvoices(const QueryOption& option);
  // Non-empty values of one of sub_dir, invoice_type, seller_name, buyer_name, ascending.
  Result<std::vector<std::string>> GetDistinctValues(std::string_view column, std::string_view rootDir);

  // Aggregates (stats.cpp). An empty root folder means every row, except for
  // GetDirectoryStats and GetParsedInvoices, which select the rows whose root is empty.
  Result<Summary> GetSummary(std::string_view rootDir);
  Result<std::vector<MonthlyStat>> GetMonthlyTrend(std::string_view rootDir, int64_t months);
  Result<std::vector<SellerStat>> GetSellerTop(std::string_view rootDir, int64_t limit);
  Result<bool> IsDuplicate(std::string_view invoiceCode, std::string_view invoiceNumber,
                           std::span<const int64_t> excludeIds = {});
  Result<std::vector<InvoiceRecord>> GetDuplicateInvoices(std::string_view rootDir);
  Result<int64_t> GetUnrecognizedCount(std::string_view rootDir);
  Result<DirectoryStats> GetDirectoryStats(std::string_view rootDir);
  Result<std::vector<parser::InvoiceData>> GetParsedInvoices(std::string_view rootDir);
  // The rows GetParsedInvoices converts, whole (verification fields included).
  Result<std::vector<InvoiceRecord>> GetRecognisedRecords(std::string_view rootDir);
  // The same rows handed over one at a time, for a library too large to hold twice.
  Result<> EachRecognisedRecord(std::string_view rootDir, const std::function<void(InvoiceRecord&&)>& visit);
  // The row id of a file; empty when the file has no row.
  Result<std::optional<int64_t>> InvoiceIDBySource(std::string_view sourcePath);

  // Audit log (audit.cpp).
  Result<> AppendAuditLog(std::string_view eventType, int64_t invoiceId, std::string_view message);
  Result<> AppendAuditLogJSON(std::string_view eventType, int64_t invoiceId, std::string_view detail);
  Result<std::vector<AuditLog>> QueryAuditLogs(int64_t limit, int64_t offset);
  Result<std::vector<AuditLog>> QueryAuditLogsByType(std::string_view eventType, int64_t limit, int64_t offset);
  Result<int64_t> GetAuditLogCount();
  // The entries as a JSON array indented by two spaces; the text null when there are none.
  Result<std::string> ExportAuditLogs(int64_t limit, int64_t offset);

  // Settings (config.cpp). A missing key reads as the empty text.
  Result<std::string> GetConfig(std::string_view key);
  Result<> SetConfig(std::string_view key, std::string_view value);
  Result<> DeleteConfig(std::string_view key);
  Result<std::map<std::string, std::string>> GetAllConfig();
  Result<int64_t> GetCurrentCompanyID();
  Result<> SetCurrentCompanyID(int64_t id);
  // "我的单位", the companies an invoice should be made out to (companies.cpp). Saving
  // trims every entry and refuses a nameless one or a tax ID that cannot be right.
  Result<std::vector<Company>> GetMyCompanies();
  Result<std::vector<Company>> SetMyCompanies(std::span<const Company> companies);
  // The address "去查验" opens: the national verification site unless set otherwise.
  Result<std::string> GetVerifySiteURL();

 private:
  friend class Lease;
  explicit Store(std::string dbPath) : dbPath_(std::move(dbPath)) {}
  Result<std::unique_ptr<sql::Connection>> connect() const;
  void giveBack(std::unique_ptr<sql::Connection> conn);

  std::string dbPath_;
  std::mutex mu_;
  std::vector<std::unique_ptr<sql::Connection>> idle_;
  bool closed_ = false;
  std::mutex watchMu_;
  std::unique_ptr<sql::Connection> watch_;  // DataVersion's connection, opened when first asked
};

// Opens a connection and applies the three settings every connection carries.
Result<std::unique_ptr<sql::Connection>> openConnection(const std::string& path);

Result<int> readSchemaVersion(sql::Connection& db);
Result<> writeSchemaVersion(sql::Connection& db, int version);
Result<> migrate(sql::Connection& db);

}  // namespace ivbk::store
