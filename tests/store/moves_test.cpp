/*
 * Checks the store's two-step file move. NoteMove records the old and new paths with the id of the
 * row then under the old path. CompleteMove later carries that row to the new path, writes an
 * audit log under the note's kind and drops the note. Pending notes are read back through
 * PendingMoves, and a failed completion keeps both rows and the note until ForgetMove.
 */
#include <gtest/gtest.h>

#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

// Number of notes still waiting for CompleteMove or ForgetMove.
int64_t pendingCount(OpenStore& s) { return s->PendingMoves()->size(); }

TEST(FileMovesTest, TheRowWithItsCorrectionsFollowsTheFileAndTheMoveIsLogged) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "sellerName", "改过的卖方"));
  // The id is read as text, so later checks compare it with std::to_string of the numeric ids.
  const std::string id = s.text("SELECT id FROM invoices WHERE source_path='/lib/a.pdf'");

  auto noted = s->NoteMove("/lib/a.pdf", "/lib/2024/b.pdf", "organize");
  ASSERT_TRUE(noted) << noted.error().message;
  auto pending = s->PendingMoves();
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(std::to_string(*(*pending)[0].invoiceId), id);
  EXPECT_EQ((*pending)[0].to, "/lib/2024/b.pdf");
  // Whatever rows lie under the two paths by the time of the record step (here a row left
  // under the new path, and another row under the old one), the noted row is the one that
  // moves.
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/2024/b.pdf")));
  // The noted row now sits under a third path, yet CompleteMove still finds it by its id.
  s.exec("UPDATE invoices SET source_path='/lib/elsewhere.pdf' WHERE id=" + id);
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));

  auto moved = s->CompleteMove(*noted, "b.pdf", "2024");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(*moved);
  // Three rows go in (new path, elsewhere, old path) and two remain, because the row that stood
  // under the new path gives way to the moved one.
  EXPECT_EQ(s.count(), 2);
  EXPECT_EQ(s.text("SELECT id || '|' || file_name || '|' || sub_dir || '|' || seller_name || '|' || manual_fields "
                   "FROM invoices WHERE source_path='/lib/2024/b.pdf'"),
            id + "|b.pdf|2024|改过的卖方|[\"sellerName\"]");
  // The old path's fresh row keeps its own empty correction list.
  EXPECT_EQ(s.count("source_path='/lib/a.pdf' AND manual_fields='[]'"), 1);
  EXPECT_EQ(pendingCount(s), 0);
  auto logs = s->QueryAuditLogsByType("organize", 10, 0);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(std::to_string(*(*logs)[0].InvoiceID), id);
  EXPECT_EQ((*logs)[0].Detail, R"({"from":"/lib/a.pdf","to":"/lib/2024/b.pdf"})");
}

TEST(FileMovesTest, AFileWithoutARowMovesNothingAndLogsNothing) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/c.pdf")));
  auto noted = s->NoteMove("/lib/a.pdf", "/lib/c.pdf", "rename");
  ASSERT_TRUE(noted);
  // Nothing lay under the old path when the move was noted, so the note carries no invoice id.
  EXPECT_FALSE((*s->PendingMoves())[0].invoiceId.has_value());
  auto moved = s->CompleteMove(*noted, "c.pdf", "");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(*moved);
  // The row under the new name described a file that is no longer there.
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(*s->GetAuditLogCount(), 0);
  EXPECT_EQ(pendingCount(s), 0);
}

TEST(FileMovesTest, AFailureChangesNothingAndKeepsTheNote) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/b.pdf")));
  auto noted = s->NoteMove("/lib/a.pdf", "/lib/b.pdf", "rename");
  // Making the audit insert fail shows that the row changes and the log write succeed or fail
  // together.
  s.exec("CREATE TRIGGER no_log BEFORE INSERT ON audit_logs BEGIN SELECT RAISE(ABORT, 'log refused'); END");
  auto moved = s->CompleteMove(*noted, "b.pdf", "");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().message, "log refused");
  EXPECT_EQ(s.count("source_path IN ('/lib/a.pdf','/lib/b.pdf')"), 2);
  EXPECT_EQ(pendingCount(s), 1);
  ASSERT_TRUE(s->ForgetMove(*noted));
  EXPECT_EQ(pendingCount(s), 0);
}

}  // namespace
}  // namespace ivbk::store
