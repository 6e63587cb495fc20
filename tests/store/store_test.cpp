#include "store/store.h"

#include <gtest/gtest.h>

#include <thread>

#include "store/schema.h"
#include "support/temp_dir.h"

namespace ivbk::store {
namespace {

using testing::TempDir;

std::vector<std::string> columns(sql::Connection& db, const char* table) {
  auto st = db.prepare(std::string("SELECT name FROM pragma_table_info('") + table + "')");
  std::vector<std::string> out;
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

// SQL text of each statement as it starts running, filled by traceSql through sqlite3_trace_v2.
std::vector<std::string> traced;
int traceSql(unsigned, void*, void* stmt, void*) {
  traced.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

std::unique_ptr<sql::Connection> rawConnection(const std::filesystem::path& file) {
  auto c = sql::Connection::open(file.string());
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(StoreTest, NewDatabaseHasTheFullSchemaAtTheCurrentVersion) {
  TempDir tmp;
  // Open creates the missing nested folders.
  const auto dir = tmp / "a" / "b";
  auto store = Store::Open(dir);
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->DB();
  ASSERT_TRUE(db);
  EXPECT_EQ(*readSchemaVersion(**db), kSchemaVersion);

  const auto cols = columns(**db, "invoices");
  // There are 54 columns in all; the fixed positions pin where project_name and updated_at sit and
  // what follows them.
  ASSERT_EQ(cols.size(), 54u);
  EXPECT_EQ(cols.front(), "id");
  EXPECT_EQ(cols[26], "project_name");
  EXPECT_EQ(cols[41], "updated_at");
  EXPECT_EQ((std::vector<std::string>(cols.begin() + 42, cols.end())),
            (std::vector<std::string>{"remarks", "manual_fields", "parse_version", "passenger_name",
                                      "passenger_id_number", "trip_number", "departure_place", "arrival_place",
                                      "travel_date", "departure_time", "seat_class", "e_ticket_number"}));
  EXPECT_EQ(columns(**db, "directory_snapshots").back(), "file_hash");
  EXPECT_EQ(*(*db)->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                             "('invoices','directory_snapshots','app_config','audit_logs','file_moves')"),
            5);
  EXPECT_EQ(*(*db)->queryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name LIKE 'idx_invoices_%'"), 5);

  // A row with only source_path exposes the column defaults; created_at length 19 fits YYYY-MM-DD
  // HH:MM:SS.
  ASSERT_TRUE((*db)->exec("INSERT INTO invoices(source_path) VALUES('x')"));
  auto row = (*db)->prepare(
      "SELECT verify_status, parse_method, manual_fields, total_amount IS NULL, length(created_at) FROM invoices");
  ASSERT_TRUE(*row->step());
  EXPECT_EQ(row->text(0), "unverified");
  EXPECT_EQ(row->text(1), "none");
  EXPECT_EQ(row->text(2), "[]");
  EXPECT_EQ(row->int64(3), 1);
  EXPECT_EQ(row->int64(4), 19);
}

TEST(StoreTest, EveryConnectionCarriesTheSettings) {
  TempDir tmp;
  auto store = Store::Open(tmp.path());
  ASSERT_TRUE(store);
  auto a = (*store)->DB();
  auto b = (*store)->DB();  // a second, concurrent lease opens a new connection
  ASSERT_TRUE(a && b);
  for (auto* lease : {&*a, &*b}) {
    // Busy timeout of 5000 ms, foreign keys on and WAL journaling are read back on both
    // connections.
    EXPECT_EQ(*(*lease)->queryInt("PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(*(*lease)->queryInt("PRAGMA foreign_keys"), 1);
    auto mode = (*lease)->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*mode->step());
    EXPECT_EQ(mode->text(0), "wal");
  }
}

TEST(StoreTest, TheDataVersionMovesWithEveryCommitWhereverItComesFrom) {
  TempDir tmp;
  auto store = Store::Open(tmp.path());
  ASSERT_TRUE(store);
  Store& s = **store;
  auto version = [&] { return *s.DataVersion(); };
  const int64_t start = version();
  ASSERT_TRUE((*s.DB())->queryInt("SELECT COUNT(*) FROM invoices"));
  EXPECT_EQ(version(), start) << "a read is no change";

  ASSERT_TRUE((*s.DB())->exec("INSERT INTO invoices(source_path) VALUES('a')"));
  const int64_t afterLease = version();
  EXPECT_NE(afterLease, start);
  // A connection outside the store (another process) counts as well.
  auto outside = rawConnection(tmp / kDatabaseFile);
  ASSERT_TRUE(outside->exec("UPDATE invoices SET seller_name='x'"));
  EXPECT_NE(version(), afterLease);

  // After Close the data version can no longer be read.
  ASSERT_TRUE(s.Close());
  EXPECT_FALSE(s.DataVersion());
}

TEST(StoreTest, ConcurrentWritersFromManyThreads) {
  TempDir tmp;
  auto store = Store::Open(tmp.path());
  ASSERT_TRUE(store);
  std::vector<std::jthread> threads;
  std::atomic<int> failures{0};
  // Four threads write 25 rows each, every row in its own transaction on its own lease, so the
  // table must end with 100.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto db = (*store)->DB();
        if (!db) { ++failures; continue; }
        auto tx = sql::Transaction::begin(**db);
        if (!tx) { ++failures; continue; }
        auto st = (*db)->prepare("INSERT INTO invoices(source_path) VALUES(?)");
        st->bind(1, "p" + std::to_string(t) + "-" + std::to_string(i));
        if (!st->run() || !tx->commit()) ++failures;
      }
    });
  }
  // Clearing the vector joins every jthread before the checks.
  threads.clear();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(*(*(*store)->DB())->queryInt("SELECT COUNT(*) FROM invoices"), 100);
}

TEST(StoreTest, TheCurrentVersionRunsNoAlterAndNoVersionWrite) {
  TempDir tmp;
  ASSERT_TRUE(Store::Open(tmp.path()));
  auto db = rawConnection(tmp / "ivbk.db");
  traced.clear();
  sqlite3_trace_v2(db->handle(), SQLITE_TRACE_STMT, traceSql, nullptr);
  // Running migrate again on an up-to-date file may still issue statements, but none alters a
  // table or writes user_version.
  ASSERT_TRUE(migrate(*db));
  for (const auto& s : traced) {
    EXPECT_EQ(s.find("ALTER"), std::string::npos) << s;
    EXPECT_EQ(s.find("user_version="), std::string::npos) << s;
  }
  EXPECT_FALSE(traced.empty());
}

// Builds a database as an older release left it: tables without the later columns.
void makeOldDatabase(const std::filesystem::path& file, int version, bool withProjectName) {
  // Starts from kCreateSchema, optionally without its project_name line, adds one row, then stamps
  // the given version.
  auto db = rawConnection(file);
  std::string script = kCreateSchema;
  if (!withProjectName) {
    const std::string col = "  project_name TEXT NOT NULL DEFAULT '',\n";
    // The column line must match the script text exactly; otherwise find gives npos and erase
    // throws std::out_of_range.
    script.erase(script.find(col), col.size());
  }
  ASSERT_TRUE(db->exec(script));
  ASSERT_TRUE(db->exec("INSERT INTO invoices(source_path, seller_name) VALUES('/a.pdf', '商家')"));
  // A database of version 8 already had the later columns and the move journal.
  if (version >= 8) {
    // Applies migrate steps V2 to V7 so the file already has what a version 8 database had.
    for (auto step : {migrateV2, migrateV3, migrateV4, migrateV5, migrateV6, migrateV7}) ASSERT_TRUE(step(*db));
  }
  ASSERT_TRUE(writeSchemaVersion(*db, version));
}

TEST(StoreTest, OlderDatabasesGainMissingPartsAndEndAtTheCurrentVersion) {
  const struct {
    int version;
    bool withProjectName;
  } cases[] = {{0, true}, {7, true}, {8, true}, {10, true}, {0, false}, {3, false}};
  for (const auto& c : cases) {
    TempDir tmp;
    makeOldDatabase(tmp / "ivbk.db", c.version, c.withProjectName);
    auto store = Store::Open(tmp.path());
    ASSERT_TRUE(store) << store.error().message;
    auto db = (*store)->DB();
    EXPECT_EQ(*readSchemaVersion(**db), kSchemaVersion) << c.version;
    const auto cols = columns(**db, "invoices");
    // Added columns stand at the end, in step order; the trip's nine come last.
    const std::vector<std::string> tail(cols.end() - (c.withProjectName ? 12 : 13), cols.end() - 8);
    EXPECT_EQ(tail, c.withProjectName
                        ? (std::vector<std::string>{"remarks", "manual_fields", "parse_version", "passenger_name"})
                        : (std::vector<std::string>{"remarks", "manual_fields", "project_name", "parse_version",
                                                    "passenger_name"}));
    EXPECT_EQ(cols.back(), "e_ticket_number");
    // The old row keeps its seller and takes empty or [] defaults in every added column.
    auto row = (*db)->prepare("SELECT seller_name, project_name, manual_fields, parse_version, trip_number FROM invoices");
    ASSERT_TRUE(*row->step());
    EXPECT_EQ(row->text(0), "商家");
    EXPECT_EQ(row->text(1), "");
    EXPECT_EQ(row->text(2), "[]");
    EXPECT_EQ(row->text(3), "");
    EXPECT_EQ(row->text(4), "");
    EXPECT_EQ(columns(**db, "directory_snapshots").back(), "file_hash");
    EXPECT_EQ(columns(**db, "file_moves").size(), 6u);
  }
}

TEST(StoreTest, FailedPragmaClosesAndReportsTheStatement) {
  TempDir tmp;
  testing::writeFile(tmp / "ivbk.db", std::string(4096, 'z'));
  auto store = Store::Open(tmp.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message, "设置 PRAGMA 失败 (PRAGMA journal_mode=WAL): file is not a database");
  // The bad file is left byte for byte and no WAL file appears beside it.
  EXPECT_EQ(testing::readFile(tmp / "ivbk.db"), std::string(4096, 'z'));
  EXPECT_FALSE(std::filesystem::exists(tmp / "ivbk.db-wal"));
}

TEST(StoreTest, UnwritableFolderFailsWithTheConfigMessage) {
  TempDir tmp;
  testing::writeFile(tmp / "file");
  // A folder under a regular file cannot be created; rfind at position 0 tests that the message
  // starts with the prefix.
  auto store = Store::Open(tmp / "file" / "sub");
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().message.rfind("创建配置目录失败: ", 0), 0u) << store.error().message;
}

}  // namespace
}  // namespace ivbk::store
