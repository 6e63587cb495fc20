#include <gtest/gtest.h>

#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

TEST(MoveInvoiceTest, TheRowWithItsCorrectionsFollowsTheFileAndTheMoveIsLogged) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "sellerName", "改过的卖方"));
  // A row left from a file that once had the new name must not pass for the moved one.
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/2024/b.pdf")));
  const std::string id = s.text("SELECT id FROM invoices WHERE source_path='/lib/a.pdf'");

  auto moved = s->MoveInvoice("/lib/a.pdf", "/lib/2024/b.pdf", "b.pdf", "2024", "organize");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(*moved);
  EXPECT_EQ(s.count(), 1);
  EXPECT_EQ(s.text("SELECT id || '|' || file_name || '|' || sub_dir || '|' || seller_name || '|' || manual_fields "
                   "FROM invoices WHERE source_path='/lib/2024/b.pdf'"),
            id + "|b.pdf|2024|改过的卖方|[\"sellerName\"]");
  auto logs = s->QueryAuditLogsByType("organize", 10, 0);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(std::to_string(*(*logs)[0].InvoiceID), id);
  EXPECT_EQ((*logs)[0].Detail, R"({"from":"/lib/a.pdf","to":"/lib/2024/b.pdf"})");
}

TEST(MoveInvoiceTest, AFileWithoutARowMovesNothingAndLogsNothing) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/c.pdf")));
  auto moved = s->MoveInvoice("/lib/a.pdf", "/lib/c.pdf", "c.pdf", "", "rename");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  // The row under the new name described a file that is no longer there.
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(*s->GetAuditLogCount(), 0);
}

TEST(MoveInvoiceTest, AFailureChangesNothing) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/b.pdf")));
  s.exec("CREATE TRIGGER no_log BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  auto moved = s->MoveInvoice("/lib/a.pdf", "/lib/b.pdf", "b.pdf", "", "rename");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "log refused");
  EXPECT_EQ(s.count("source_path IN ('/lib/a.pdf','/lib/b.pdf')"), 2);
}

}  // namespace
}  // namespace ivbk::store
