#include "store/fields.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "parser/types.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace ivbk::store {
namespace {

const char* declaredType(FieldKind kind) {
  switch (kind) {
    case FieldKind::Integer:
      return "INTEGER";
    case FieldKind::Text:
      return "TEXT";
    case FieldKind::Amount:
      return "REAL";
  }
  return "";
}

// The table and the migrated schema name the same columns with the same kinds; only
// has_correction is the database's own.
TEST(FieldTableTest, MatchesTheMigratedSchema) {
  testing::TempDir tmp;
  auto store = Store::Open(tmp.path());
  ASSERT_TRUE(store) << store.error().message;
  auto db = (*store)->DB();
  ASSERT_TRUE(db);
  auto st = (*db)->prepare("SELECT name, type FROM pragma_table_info('invoices')");
  ASSERT_TRUE(st);
  std::map<std::string, std::string> schema;
  while (*st->step()) schema[st->text(0)] = st->text(1);
  schema.erase("has_correction");

  std::map<std::string, std::string> table;
  std::set<std::string> keys;
  forEachInvoiceField([&](const FieldInfo& f, auto member) {
    using T = std::decay_t<decltype(InvoiceRecord{}.*member)>;
    EXPECT_TRUE(table.emplace(f.column, declaredType(kindOf<T>())).second) << "column twice: " << f.column;
    EXPECT_TRUE(keys.insert(f.key).second) << "key twice: " << f.key;
  });
  EXPECT_EQ(table, schema);
}

// Every field recognition fills reaches the store under the same key and kind (the path
// is copied by name), so a field added to one record and not the other fails here.
TEST(FieldTableTest, CoversEveryFieldOfTheRecognitionResult) {
  std::map<std::string, FieldKind> store;
  forEachInvoiceField([&](const FieldInfo& f, auto member) {
    store[f.key] = kindOf<std::decay_t<decltype(InvoiceRecord{}.*member)>>();
  });
  const parser::InvoiceData d;
  parser::forEachField(d, [&](const char* key, const auto& field) {
    if (std::string(key) == "sourceFile") return;
    const auto it = store.find(key);
    ASSERT_NE(it, store.end()) << key;
    EXPECT_EQ(it->second, kindOf<std::decay_t<decltype(field)>>()) << key;
  });
}

}  // namespace
}  // namespace ivbk::store
