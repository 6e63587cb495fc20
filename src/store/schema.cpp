#include "store/schema.h"

#include <fmt/format.h>

#include "store/store.h"

namespace ivbk::store {

// The base tables. Because of IF NOT EXISTS, running the script again is harmless. project_name is
// already defined here, so on a new file the step that would add it finds the column and does
// nothing.
const char* const kCreateSchema = R"SQL(
CREATE TABLE IF NOT EXISTS invoices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_path TEXT NOT NULL UNIQUE,
  file_name TEXT NOT NULL DEFAULT '',
  file_ext TEXT NOT NULL DEFAULT '',
  file_size INTEGER NOT NULL DEFAULT 0,
  file_mod_time TEXT NOT NULL DEFAULT '',
  sub_dir TEXT NOT NULL DEFAULT '',
  root_dir TEXT NOT NULL DEFAULT '',
  invoice_type TEXT NOT NULL DEFAULT '',
  invoice_type_code TEXT NOT NULL DEFAULT '',
  invoice_code TEXT NOT NULL DEFAULT '',
  invoice_number TEXT NOT NULL DEFAULT '',
  invoice_date TEXT NOT NULL DEFAULT '',
  total_amount REAL,
  amount REAL,
  tax_amount REAL,
  seller_name TEXT NOT NULL DEFAULT '',
  seller_tax_id TEXT NOT NULL DEFAULT '',
  seller_address TEXT NOT NULL DEFAULT '',
  seller_account TEXT NOT NULL DEFAULT '',
  buyer_name TEXT NOT NULL DEFAULT '',
  buyer_tax_id TEXT NOT NULL DEFAULT '',
  buyer_address TEXT NOT NULL DEFAULT '',
  buyer_account TEXT NOT NULL DEFAULT '',
  issuer TEXT NOT NULL DEFAULT '',
  total_amount_words TEXT NOT NULL DEFAULT '',
  project_name TEXT NOT NULL DEFAULT '',
  qr_invoice_type TEXT NOT NULL DEFAULT '',
  qr_invoice_code TEXT NOT NULL DEFAULT '',
  qr_invoice_number TEXT NOT NULL DEFAULT '',
  qr_invoice_date TEXT NOT NULL DEFAULT '',
  qr_invoice_amount REAL,
  qr_check_code TEXT NOT NULL DEFAULT '',
  qr_raw_text TEXT NOT NULL DEFAULT '',
  verify_status TEXT NOT NULL DEFAULT 'unverified',
  verify_time TEXT NOT NULL DEFAULT '',
  verify_message TEXT NOT NULL DEFAULT '',
  parse_method TEXT NOT NULL DEFAULT 'none',
  parse_error TEXT NOT NULL DEFAULT '',
  has_correction INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_invoices_root_dir ON invoices(root_dir);
CREATE INDEX IF NOT EXISTS idx_invoices_date ON invoices(invoice_date);
CREATE INDEX IF NOT EXISTS idx_invoices_seller ON invoices(seller_name);
CREATE INDEX IF NOT EXISTS idx_invoices_verify ON invoices(verify_status);
CREATE INDEX IF NOT EXISTS idx_invoices_code_num ON invoices(invoice_code, invoice_number);
CREATE TABLE IF NOT EXISTS directory_snapshots (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root_dir TEXT NOT NULL,
  file_path TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  file_mod_time TEXT NOT NULL,
  UNIQUE(root_dir, file_path)
);
CREATE TABLE IF NOT EXISTS app_config (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS audit_logs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  event_type TEXT NOT NULL,
  invoice_id INTEGER,
  detail TEXT NOT NULL DEFAULT '{}',
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
)SQL";

namespace {

struct ColumnStep {
  const char* check;
  const char* alter;
  const char* checkFailure;
};

// Each entry is bound by index to one of migrateV2 through migrateV6, so reordering entries
// changes which step does what.
constexpr ColumnStep kSteps[] = {
    {"SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='remarks'",
     "ALTER TABLE invoices ADD COLUMN remarks TEXT NOT NULL DEFAULT ''", "检查 remarks 列失败"},
    {"SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='manual_fields'",
     "ALTER TABLE invoices ADD COLUMN manual_fields TEXT NOT NULL DEFAULT '[]'", "检查 manual_fields 列失败"},
    {"SELECT COUNT(*) FROM pragma_table_info('directory_snapshots') WHERE name='file_hash'",
     "ALTER TABLE directory_snapshots ADD COLUMN file_hash TEXT NOT NULL DEFAULT ''", "检查 file_hash 列失败"},
    {"SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='project_name'",
     "ALTER TABLE invoices ADD COLUMN project_name TEXT NOT NULL DEFAULT ''", "检查 project_name 列失败"},
    {"SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='parse_version'",
     "ALTER TABLE invoices ADD COLUMN parse_version TEXT NOT NULL DEFAULT ''", "检查 parse_version 列失败"},
};

// The trip of railway e-tickets and air itineraries.
constexpr const char* kTicketColumns[] = {
    "passenger_name", "passenger_id_number", "trip_number", "departure_place", "arrival_place",
    "travel_date",    "departure_time",      "seat_class",  "e_ticket_number",
};

// A count above 0 means the column exists and nothing is changed. A failing ALTER returns its own
// error without the checkFailure text.
Result<> addColumnIfMissing(sql::Connection& db, const ColumnStep& step) {
  auto count = db.queryInt(step.check);
  if (!count) return wrap(step.checkFailure, count.error());
  if (*count > 0) return {};
  return db.exec(step.alter);
}

}  // namespace

// Builds the base schema on a file that has no version yet.
Result<> migrateV1(sql::Connection& db) { return db.exec(kCreateSchema); }
Result<> migrateV2(sql::Connection& db) { return addColumnIfMissing(db, kSteps[0]); }
Result<> migrateV3(sql::Connection& db) { return addColumnIfMissing(db, kSteps[1]); }
Result<> migrateV4(sql::Connection& db) { return addColumnIfMissing(db, kSteps[2]); }
Result<> migrateV5(sql::Connection& db) { return addColumnIfMissing(db, kSteps[3]); }
Result<> migrateV6(sql::Connection& db) { return addColumnIfMissing(db, kSteps[4]); }
// Adds the table of pending file moves; IF NOT EXISTS makes it a no-op on later starts.
Result<> migrateV7(sql::Connection& db) {
  return db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS file_moves (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  invoice_id INTEGER,
  from_path TEXT NOT NULL,
  to_path TEXT NOT NULL,
  event_type TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
)SQL");
}

// Builds the check, alter and message texts for each ticket column. ColumnStep holds raw pointers,
// so the strings must outlive the addColumnIfMissing call, which they do as loop-body locals.
Result<> migrateV8(sql::Connection& db) {
  for (const char* column : kTicketColumns) {
    const std::string check = fmt::format("SELECT COUNT(*) FROM pragma_table_info('invoices') WHERE name='{}'", column);
    const std::string alter = fmt::format("ALTER TABLE invoices ADD COLUMN {} TEXT NOT NULL DEFAULT ''", column);
    const std::string failure = fmt::format("检查 {} 列失败", column);
    // The first failure stops the loop, and the remaining columns are not tried.
    if (auto r = addColumnIfMissing(db, {check.c_str(), alter.c_str(), failure.c_str()}); !r) return r;
  }
  return {};
}

Result<int> readSchemaVersion(sql::Connection& db) {
  auto v = db.queryInt("PRAGMA user_version");
  if (!v) return std::unexpected(v.error());
  return static_cast<int>(*v);
}

Result<> writeSchemaVersion(sql::Connection& db, int version) {
  return db.exec(fmt::format("PRAGMA user_version={}", version));
}

Result<> migrate(sql::Connection& db) {
  auto version = readSchemaVersion(db);
  if (!version) return std::unexpected(version.error());
  // For example, a stored version of 3 skips the base script; V2 to V6 find their columns and
  // skip, V7 keeps the existing file_moves table, V8 adds any missing ticket columns, and the new
  // version is then written.
  if (*version <= 0) {
    if (auto r = migrateV1(db); !r) return r;
  }
  // Every step runs regardless of the stored version, which is why each one must leave an
  // already-updated schema unchanged.
  for (auto step : {migrateV2, migrateV3, migrateV4, migrateV5, migrateV6, migrateV7, migrateV8}) {
    if (auto r = step(db); !r) return r;
  }
  // When the stored version already equals kSchemaVersion, nothing is written.
  if (*version != kSchemaVersion) return writeSchemaVersion(db, kSchemaVersion);
  return {};
}

}  // namespace ivbk::store
