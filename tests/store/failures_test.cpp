#include <gtest/gtest.h>

#include <functional>

#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

// The invoices table turned into a view whose filter fails on the oldest row: a statement
// that reaches that row fails while stepping, one that stops before it succeeds. Each
// failing step names what it was doing.
TEST(StoreFailureTest, FailedReadsNameTheirStep) {
  OpenStore s;
  std::vector<InvoiceRecord> rows{recognised("/lib/old.pdf"), recognised("/lib/new.pdf")};
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));
  s.exec("UPDATE invoices SET file_size = -9223372036854775808 WHERE source_path = '/lib/old.pdf'");
  s.exec("ALTER TABLE invoices RENAME TO stored_invoices");
  s.exec("CREATE VIEW invoices AS SELECT * FROM stored_invoices WHERE abs(file_size) >= 0");

  const struct {
    const char* what;
    std::function<Result<>()> call;
    const char* error;
  } cases[] = {
      {"a page that reaches the row",
       [&]() -> Result<> {
         auto r = s->QueryInvoices(QueryOption{});
         return r ? Result<>{} : std::unexpected(r.error());
       },
       "查询数据失败: integer overflow"},
      // The newest row fills a one-row page; only the count goes on to the oldest.
      {"the count after a full page",
       [&]() -> Result<> {
         QueryOption o;
         o.Limit = 1;
         auto r = s->QueryInvoices(o);
         return r ? Result<>{} : std::unexpected(r.error());
       },
       "查询总数失败: integer overflow"},
      {"recognised invoices of the folder",
       [&]() -> Result<> {
         auto r = s->GetParsedInvoices("/lib");
         return r ? Result<>{} : std::unexpected(r.error());
       },
       "查询已解析发票失败: integer overflow"},
      {"the stored rows a batch looks up",
       [&]() -> Result<> {
         std::vector<InvoiceRecord> again{recognised("/lib/old.pdf")};
         return s->BatchUpsertInvoices(again);
       },
       "读取已保存的发票失败: integer overflow"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
  }
}

}  // namespace
}  // namespace ivbk::store
