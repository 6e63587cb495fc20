#pragma once
// Invoice rows for store tests: an open store in a temp folder and records to save.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/store.h"
#include "support/temp_dir.h"

namespace ivbk::store::samples {

struct OpenStore {
  testing::TempDir dir;
  std::unique_ptr<Store> store;

  OpenStore() {
    auto s = Store::Open(dir.path());
    EXPECT_TRUE(s) << s.error().message;
    store = std::move(*s);
  }
  Store* operator->() const { return store.get(); }

  // Runs one statement on a fresh lease; for arranging rows the store itself never writes.
  void exec(const std::string& sql) {
    auto db = store->DB();
    ASSERT_TRUE(db);
    auto r = (*db)->exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  int64_t count(const std::string& where = "1=1") {
    auto db = store->DB();
    auto n = (*db)->queryInt("SELECT COUNT(*) FROM invoices WHERE " + where);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : -1;
  }
  std::string text(const std::string& sql) {
    auto db = store->DB();
    auto st = (*db)->prepare(sql);
    EXPECT_TRUE(st) << st.error().message;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << sql;
    return st->text(0);
  }
};

// A recognised invoice as the recogniser and the bridge would hand it to the store.
inline InvoiceRecord recognised(const std::string& path, const std::string& root = "/lib") {
  InvoiceRecord r;
  r.SourcePath = path;
  r.FileName = path.substr(path.rfind('/') + 1);
  r.FileExt = ".pdf";
  r.FileSize = 1024;
  r.FileModTime = "2024-03-05 09:07";
  r.RootDir = root;
  r.InvoiceType = "电子发票(普通发票)";
  r.InvoiceNumber = "2432" + std::to_string(std::hash<std::string>{}(path) % 100000000);
  r.InvoiceDate = "2024-03-01";
  r.TotalAmount = 106.0;
  r.Amount = 100.0;
  r.TaxAmount = 6.0;
  r.SellerName = "上海示例科技有限公司";
  r.BuyerName = "北京样本贸易有限公司";
  r.ParseMethod = "pdf-text";
  r.ParseVersion = kParseVersion;
  r.ManualFields = "[]";
  return r;
}

}  // namespace ivbk::store::samples
