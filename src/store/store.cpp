/*
 * Manages a pool of SQLite connections to one database file. Open creates the config folder and
 * opens a first connection with WAL, a busy timeout and foreign keys on. It migrates the schema on
 * that connection and parks it as idle. DB hands out an idle connection or opens a new one,
 * wrapped in a Lease whose destructor returns it through giveBack; after Close, returned
 * connections are destroyed instead. DataVersion keeps one extra connection under its own mutex
 * that never enters the pool.
 */
#include "store/store.h"

#include <fmt/format.h>

#include "store/schema.h"

namespace ivbk::store {

namespace fs = std::filesystem;

Result<std::unique_ptr<sql::Connection>> openConnection(const std::string& path) {
  auto conn = sql::Connection::open(path);
  if (!conn) return wrap("打开数据库失败", conn.error());
  // busy_timeout is in milliseconds: a write waits up to five seconds on a lock before failing
  // busy.
  static constexpr const char* kPragmas[] = {"PRAGMA journal_mode=WAL", "PRAGMA busy_timeout=5000",
                                             "PRAGMA foreign_keys=ON"};
  for (const char* pragma : kPragmas) {
    if (auto r = (*conn)->exec(pragma); !r) {
      (void)(*conn)->close();
      return wrap(fmt::format("设置 PRAGMA 失败 ({})", pragma), r.error());
    }
  }
  return conn;
}

Result<std::unique_ptr<Store>> Store::Open(const fs::path& configDir) {
  std::error_code ec;
  fs::create_directories(configDir, ec);
  if (ec) return wrap("创建配置目录失败", ec.message());
  // A failure to set permissions is ignored; ec is not checked again.
  fs::permissions(configDir, fs::perms(0755), fs::perm_options::replace, ec);

  const std::string path = (configDir / kDatabaseFile).string();
  auto conn = openConnection(path);
  if (!conn) return std::unexpected(conn.error());
  if (auto r = migrate(**conn); !r) {
    (void)(*conn)->close();
    return wrap("schema 迁移失败", r.error());
  }
  std::unique_ptr<Store> store(new Store(path));
  store->idle_.push_back(std::move(*conn));
  return store;
}

Store::~Store() { (void)Close(); }

Result<> Store::Close() {
  std::vector<std::unique_ptr<sql::Connection>> conns;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    conns.swap(idle_);
  }
  {
    std::lock_guard lock(watchMu_);
    if (watch_) conns.push_back(std::move(watch_));
  }
  Result<> first;
  for (auto& c : conns) {
    // Every connection is closed; first keeps only the earliest failure.
    if (auto r = c->close(); !r && first) first = r;
  }
  return first;
}

Result<std::unique_ptr<sql::Connection>> Store::connect() const { return openConnection(dbPath_); }

Result<Lease> Store::DB() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return fail("数据库已关闭");
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(conn));
    }
  }
  auto conn = connect();
  if (!conn) return std::unexpected(conn.error());
  return Lease(this, std::move(*conn));
}

Result<int64_t> Store::DataVersion() {
  std::lock_guard lock(watchMu_);
  if (!watch_) {
    {
      // watchMu_ is taken before mu_ here, while Close takes the two one after the other, never
      // nested.
      std::lock_guard closing(mu_);
      if (closed_) return fail("数据库已关闭");
    }
    auto conn = connect();
    if (!conn) return std::unexpected(conn.error());
    watch_ = std::move(*conn);
  }
  return watch_->queryInt("PRAGMA data_version");
}

void Store::giveBack(std::unique_ptr<sql::Connection> conn) {
  std::lock_guard lock(mu_);
  // After Close the connection is dropped here, and its destructor closes it.
  if (!closed_) idle_.push_back(std::move(conn));
}

Lease::~Lease() {
  if (conn_ && owner_ != nullptr) owner_->giveBack(std::move(conn_));
}

}  // namespace ivbk::store
