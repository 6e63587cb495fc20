/*
 * Tests the audit log and configuration parts of the store, each on a fresh OpenStore. Audit
 * entries are appended and then read back newest first, in pages or filtered by exact event type,
 * and exported as pretty-printed JSON. The config tests cover get, set, delete and list, how the
 * stored current company ID text becomes a number, and the errors returned once the store is
 * closed.
 */
#include <gtest/gtest.h>

#include "store/records_json.h"
#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;

// Keeps the IDs in the order the query returned them, so that both page contents and newest-first
// order are compared.
std::vector<int64_t> ids(const std::vector<AuditLog>& logs) {
  std::vector<int64_t> out;
  for (const auto& l : logs) out.push_back(l.ID);
  return out;
}

// Counts down inclusively. For example, range(120, 71) gives the 50 IDs 120, 119, …, 71.
std::vector<int64_t> range(int64_t from, int64_t downTo) {
  std::vector<int64_t> out;
  for (int64_t i = from; i >= downTo; --i) out.push_back(i);
  return out;
}

TEST(AuditLogTest, PagingNewestFirstAndByExactType) {
  OpenStore s;
  // Odd i gets "edit" and even i gets "Edit", so IDs 1..120 split 60/60 between the two spellings.
  for (int i = 1; i <= 120; ++i) ASSERT_TRUE(s->AppendAuditLog(i % 2 ? "edit" : "Edit", i, "第" + std::to_string(i)));
  EXPECT_EQ(*s->GetAuditLogCount(), 120);
  // The first argument is the page size and the second the offset. Zero or negative values fall
  // back to 50 rows from the newest. (50, 100) skips 100 and returns the last 20, IDs 20..1. An
  // offset past the end returns an empty page.
  EXPECT_EQ(ids(*s->QueryAuditLogs(0, 0)), range(120, 71));
  EXPECT_EQ(ids(*s->QueryAuditLogs(50, 100)), range(20, 1));
  EXPECT_EQ(ids(*s->QueryAuditLogs(-3, -1)), range(120, 71));
  EXPECT_TRUE(s->QueryAuditLogs(10, 500)->empty());

  // Type matching is exact and case-sensitive. Only the 60 odd IDs match "edit", the newest of
  // which is 119, and "EDIT" matches nothing.
  auto edits = *s->QueryAuditLogsByType("edit", 100, 0);
  EXPECT_EQ(edits.size(), 60u);
  EXPECT_EQ(edits.front().ID, 119);
  EXPECT_TRUE(s->QueryAuditLogsByType("EDIT", 100, 0)->empty());
}

TEST(AuditLogTest, DetailInvoiceIdAndExport) {
  OpenStore s;
  // With no entries, the export is the text "null" rather than an empty array.
  EXPECT_EQ(*s->ExportAuditLogs(0, 0), "null");
  // AppendAuditLog wraps the text as {"message": …} with quotes and backslashes escaped.
  // AppendAuditLogJSON stores its detail verbatim, even when it is not JSON. Invoice IDs 0 and -4
  // are both stored as NULL, which is why the count is 2.
  ASSERT_TRUE(s->AppendAuditLog("note", 0, "他说\"好\"\\"));
  ASSERT_TRUE(s->AppendAuditLogJSON("raw", 7, "not json"));
  ASSERT_TRUE(s->AppendAuditLogJSON("neg", -4, "{}"));
  EXPECT_EQ(s.text("SELECT COUNT(*) FROM audit_logs WHERE invoice_id IS NULL"), "2");

  // The results are newest first, so logs[2] is the first append and logs[1] is the "raw" entry
  // with ID 2.
  auto logs = *s->QueryAuditLogs(0, 0);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[2].Detail, R"({"message":"他说\"好\"\\"})");
  EXPECT_EQ(Json::parse(logs[2].Detail)["message"], "他说\"好\"\\");
  // A NULL invoice ID leaves the invoiceId key out of the JSON entirely.
  EXPECT_FALSE(toJson(logs[2]).contains("invoiceId"));
  EXPECT_EQ(logs[1].InvoiceID, 7);
  EXPECT_EQ(logs[1].Detail, "not json");

  // A page size of 1 at offset 1 selects only the second-newest entry. It is exported with
  // two-space indentation, and invoiceId appears because it is set.
  const std::string exported = *s->ExportAuditLogs(1, 1);
  EXPECT_EQ(exported, "[\n  {\n    \"id\": 2,\n    \"eventType\": \"raw\",\n    \"invoiceId\": 7,\n"
                      "    \"detail\": \"not json\",\n    \"createdAt\": \"" +
                          logs[1].CreatedAt + "\"\n  }\n]");
}

TEST(ConfigTest, ValuesAndCompanyId) {
  OpenStore s;
  // A key that was never set reads as an empty string, not as an error.
  EXPECT_EQ(*s->GetConfig("never"), "");
  ASSERT_TRUE(s->SetConfig("theme", "light"));
  ASSERT_TRUE(s->SetConfig("theme", "dark"));
  ASSERT_TRUE(s->SetConfig("lang", "zh"));
  EXPECT_EQ(*s->GetConfig("theme"), "dark");
  // GetAllConfig returns a key-sorted map holding only the latest value for each key.
  EXPECT_EQ(*s->GetAllConfig(), (std::map<std::string, std::string>{{"lang", "zh"}, {"theme", "dark"}}));
  ASSERT_TRUE(s->DeleteConfig("theme"));
  // Deleting a key that is already gone still succeeds.
  ASSERT_TRUE(s->DeleteConfig("theme"));
  EXPECT_EQ(*s->GetConfig("theme"), "");

  // The current company ID reads 0 while its key is unset.
  EXPECT_EQ(*s->GetCurrentCompanyID(), 0);
  const struct {
    const char* stored;
    int64_t id;
  } cases[] = {{"12", 12}, {"", 0}, {"abc", 0}, {"7x", 7}, {"-3", -3}, {" 5", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s->SetConfig("current_company_id", c.stored));
    EXPECT_EQ(*s->GetCurrentCompanyID(), c.id) << c.stored;
  }
  ASSERT_TRUE(s->SetCurrentCompanyID(42));
  EXPECT_EQ(*s->GetConfig("current_company_id"), "42");

  // After Close, writes and reads both fail. Each message names the operation and the key.
  ASSERT_TRUE(s->Close());
  auto closed = s->SetConfig("k", "v");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "写入配置失败(k): 数据库已关闭");
  EXPECT_EQ(s->GetConfig("k").error().message, "读取配置失败(k): 数据库已关闭");
}

}  // namespace
}  // namespace ivbk::store
