#pragma once
// The invoice store: one SQLite database file shared by every task of the process.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "store/sqlite.h"

namespace ivbk::store {

inline constexpr int kSchemaVersion = 7;
inline constexpr const char* kDatabaseFile = "ivbk.db";

class Store;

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
  // Opens (creating if absent) ivbk.db in configDir and brings the schema to version 7.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& configDir);
  ~Store();

  // Closes every idle connection; leases still out close when they come back.
  Result<> Close();
  // A connection for the calling task.
  Result<Lease> DB();
  const std::string& dbPath() const { return dbPath_; }

 private:
  friend class Lease;
  explicit Store(std::string dbPath) : dbPath_(std::move(dbPath)) {}
  Result<std::unique_ptr<sql::Connection>> connect() const;
  void giveBack(std::unique_ptr<sql::Connection> conn);

  std::string dbPath_;
  std::mutex mu_;
  std::vector<std::unique_ptr<sql::Connection>> idle_;
  bool closed_ = false;
};

// Opens a connection and applies the three settings every connection carries.
Result<std::unique_ptr<sql::Connection>> openConnection(const std::string& path);

Result<int> readSchemaVersion(sql::Connection& db);
Result<> writeSchemaVersion(sql::Connection& db, int version);
Result<> migrate(sql::Connection& db);

}  // namespace ivbk::store
