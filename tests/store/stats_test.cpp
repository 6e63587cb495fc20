/*
 * Checks the store's statistics: summary sums, monthly trend, top sellers, duplicate groups,
 * per-folder file counts, recognised invoices, unrecognised counts and IsDuplicate, along with the
 * JSON each gives when empty. Rows go in through BatchUpsertInvoices. The coded helper sets the
 * invoice code and number that duplicate detection compares.
 */
#include <gtest/gtest.h>

#include "store/records_json.h"
#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

InvoiceRecord coded(const std::string& path, const std::string& code, const std::string& number,
                    const std::string& root = "/lib") {
  auto r = recognised(path, root);
  r.InvoiceCode = code;
  r.InvoiceNumber = number;
  return r;
}

// Sorted so the checks do not depend on the order the store returns.
std::vector<std::string> paths(const std::vector<InvoiceRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.SourcePath);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StatsTest, EmptyDatabase) {
  OpenStore s;
  // On an empty table the sums are null, not zero, and list results turn into JSON null.
  EXPECT_EQ(dumpJson(toJson(*s->GetSummary(""))), R"({"count":0,"totalAmount":null,"amount":null,"taxAmount":null})");
  EXPECT_TRUE(monthlyTrendJson(*s->GetMonthlyTrend("", 0)).is_null());
  EXPECT_TRUE(sellerTopJson(*s->GetSellerTop("/lib", 0)).is_null());
  EXPECT_TRUE(duplicatesJson(*s->GetDuplicateInvoices("")).is_null());
  EXPECT_TRUE(s->GetParsedInvoices("")->empty());
  EXPECT_EQ(dumpJson(toJson(*s->GetDirectoryStats(""))),
            R"({"totalFiles":0,"parsedFiles":0,"failedFiles":0,"duplicateFiles":0})");
  EXPECT_EQ(*s->GetUnrecognizedCount(""), 0);
}

// 10 rows in the library: 7 recognised by the current recogniser, 2 with an error and one
// from an older recogniser; a duplicate pair inside the folder and copies in another one.
TEST(StatsTest, DirectoryStatsParsedInvoicesAndDuplicatesStayInTheirFolder) {
  OpenStore s;
  std::vector<InvoiceRecord> rows;
  rows.push_back(coded("/lib/dup1.pdf", "044001", "100"));
  rows.push_back(coded("/lib/dup2.pdf", "044001", "100"));
  rows.push_back(coded("/lib/cross.pdf", "044001", "200"));  // its copy lies in /old
  rows.push_back(coded("/lib/nocode1.pdf", "", "300"));      // same number, no code: never duplicates
  rows.push_back(coded("/lib/nocode2.pdf", "", "300"));
  rows.push_back(coded("/lib/ok1.pdf", "044001", "401"));
  rows.push_back(coded("/lib/ok2.pdf", "044001", "402"));
  rows.push_back(coded("/lib/err1.pdf", "", ""));
  rows.back().ParseError = "未识别到发票信息";
  rows.push_back(coded("/lib/err2.pdf", "", ""));
  rows.back().ParseError = "读取文件失败";
  rows.push_back(coded("/lib/old.pdf", "", "500"));
  rows.push_back(coded("/old/cross.pdf", "044001", "200", "/old"));
  rows.push_back(coded("/old/a.pdf", "9", "9", "/old"));
  rows.push_back(coded("/old/b.pdf", "9", "9", "/old"));
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));
  s.exec("UPDATE invoices SET parse_version = '' WHERE source_path = '/lib/old.pdf'");

  auto stats = s->GetDirectoryStats("/lib");
  ASSERT_TRUE(stats);
  // There are ten /lib rows. Seven are recognised: all but the two with errors and the one whose
  // parse version was blanked, and those three make the failed count. Only dup1 and dup2 count as
  // duplicates, because the cross copy lies in another folder and rows without a code never pair.
  EXPECT_EQ(stats->TotalFiles, 10);
  EXPECT_EQ(stats->ParsedFiles, 7);
  EXPECT_EQ(stats->FailedFiles, 3);
  EXPECT_EQ(stats->DuplicateFiles, 2);
  EXPECT_EQ(*s->GetUnrecognizedCount("/lib"), 2);  // the older row has no error text
  // An empty root here covers every folder; /old has no error rows, so the count stays 2.
  EXPECT_EQ(*s->GetUnrecognizedCount(""), 2);

  using V = std::vector<std::string>;
  EXPECT_EQ(paths(*s->GetDuplicateInvoices("/lib")), (V{"/lib/dup1.pdf", "/lib/dup2.pdf"}));
  // With an empty root, groups are found across folders, so the cross pair and the two /old copies
  // join the /lib pair.
  EXPECT_EQ(paths(*s->GetDuplicateInvoices("")),
            (V{"/lib/cross.pdf", "/lib/dup1.pdf", "/lib/dup2.pdf", "/old/a.pdf", "/old/b.pdf", "/old/cross.pdf"}));

  auto parsed = s->GetParsedInvoices("/lib");
  ASSERT_TRUE(parsed);
  V parsedPaths;
  for (const auto& d : *parsed) parsedPaths.push_back(d.SourceFile);
  std::sort(parsedPaths.begin(), parsedPaths.end());
  EXPECT_EQ(parsedPaths, (V{"/lib/cross.pdf", "/lib/dup1.pdf", "/lib/dup2.pdf", "/lib/nocode1.pdf",
                            "/lib/nocode2.pdf", "/lib/ok1.pdf", "/lib/ok2.pdf"}));

  // A third copy joins the group; a failed file corrected to no error counts as recognised
  // and stays so after it is recognised again.
  rows = {coded("/lib/dup3.pdf", "044001", "100")};
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/err1.pdf", "parseError", ""));
  rows = {coded("/lib/err1.pdf", "", "")};
  rows[0].ParseError = "未识别到发票信息";
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));
  stats = s->GetDirectoryStats("/lib");
  // There are eleven files now. Nine are recognised, the earlier seven plus dup3 and err1, because
  // the hand-cleared parse error outlasts the next upsert. The failed pair is err2 and the old
  // row.
  EXPECT_EQ(toJson(*stats), (Json{{"totalFiles", 11}, {"parsedFiles", 9}, {"failedFiles", 2}, {"duplicateFiles", 3}}));
  EXPECT_EQ(s->GetParsedInvoices("/lib")->size(), 9u);
  // Unlike the unrecognised count, directory stats with an empty root match no rows.
  EXPECT_EQ(s->GetDirectoryStats("")->TotalFiles, 0);
}

TEST(StatsTest, IsDuplicateLeavesOutGivenRows) {
  OpenStore s;
  std::vector<InvoiceRecord> rows = {coded("/lib/a.pdf", "1", "2"), coded("/old/b.pdf", "1", "2", "/old"),
                                     coded("/lib/c.pdf", "", "3"), coded("/lib/d.pdf", "", "3")};
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));
  // The excluded values are row ids: a.pdf went in first as 1 and b.pdf as 2.
  const int64_t a[] = {1}, ab[] = {1, 2};
  EXPECT_TRUE(*s->IsDuplicate("1", "2"));
  EXPECT_TRUE(*s->IsDuplicate("1", "2", a));  // the other folder's copy still counts
  // With both copies left out, nothing remains to match.
  EXPECT_FALSE(*s->IsDuplicate("1", "2", ab));
  // An empty code never matches, even with two rows sharing number 3.
  EXPECT_FALSE(*s->IsDuplicate("", "3"));
}

TEST(StatsTest, SummaryTrendAndSellers) {
  OpenStore s;
  std::vector<InvoiceRecord> rows;
  for (int i = 0; i < 12; ++i) {
    auto r = recognised("/lib/s" + std::to_string(i) + ".pdf");
    r.SellerName = "卖方" + std::to_string(i);
    // Totals run 10 to 120 and sum to 780; dropping row 0's 10 and adding the /old row's 106 gives
    // the summary total.
    r.TotalAmount = 10.0 * (i + 1);
    rows.push_back(r);
  }
  rows[0].TotalAmount.reset();  // a seller without any total comes last
  rows[1].SellerName = "";
  auto other = recognised("/old/x.pdf", "/old");
  other.TaxAmount.reset();
  rows.push_back(other);
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));

  auto all = *s->GetSummary("");
  EXPECT_EQ(all.Count, 13);
  EXPECT_DOUBLE_EQ(*all.TotalAmount, 780.0 - 10.0 + 106.0);
  // The twelve /lib rows keep the sample tax of 6, while the /old row has none, and absent values
  // are left out of the sum.
  EXPECT_DOUBLE_EQ(*all.TaxAmount, 12 * 6.0);
  EXPECT_EQ(s->GetSummary("/lib")->Count, 12);

  // A limit of 0 gives ten sellers, highest total first.
  auto top = *s->GetSellerTop("/lib", 0);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(top.front().SellerName, "卖方11");
  EXPECT_DOUBLE_EQ(*top.front().TotalAmount, 120.0);
  auto every = *s->GetSellerTop("/lib", 50);
  ASSERT_EQ(every.size(), 11u);  // the empty seller name is left out
  EXPECT_EQ(every.back().SellerName, "卖方0");
  EXPECT_EQ(toJson(every.back()), (Json{{"sellerName", "卖方0"}, {"count", 1}, {"totalAmount", nullptr}}));

  // Dates relative to today: this month twice, two and thirteen months back, none, next year.
  const struct {
    const char* path;
    const char* modifier;
  } dated[] = {{"/lib/s2.pdf", "+0 days"}, {"/lib/s3.pdf", "+0 days"}, {"/lib/s4.pdf", "-2 months"},
               {"/lib/s5.pdf", "-13 months"}, {"/lib/s6.pdf", "+1 years"}};
  // Every date is cleared first so only the five rows below carry a month.
  s.exec("UPDATE invoices SET invoice_date = ''");
  for (const auto& d : dated) {
    s.exec(std::string("UPDATE invoices SET invoice_date = date('now', '") + d.modifier + "') WHERE source_path = '" +
           d.path + "'");
  }
  auto month = [&](const char* modifier) {
    return s.text(std::string("SELECT substr(date('now', '") + modifier + "'), 1, 7)");
  };
  // With 0 months the result lists the newest month first and keeps the future month, but leaves
  // out the month thirteen back; 14 months reach it. The current month's 70 is s2's 30 plus s3's
  // 40.
  auto trend = *s->GetMonthlyTrend("/lib", 0);
  ASSERT_EQ(trend.size(), 3u);
  EXPECT_EQ(trend[0].Month, month("+1 years"));
  EXPECT_EQ(trend[1].Month, month("+0 days"));
  EXPECT_EQ(trend[1].Count, 2);
  EXPECT_DOUBLE_EQ(*trend[1].TotalAmount, 70.0);
  EXPECT_EQ(trend[2].Month, month("-2 months"));
  EXPECT_EQ(s->GetMonthlyTrend("", 14)->back().Month, month("-13 months"));
  // The /old row's date was cleared too, so it has no month.
  EXPECT_EQ(s->GetMonthlyTrend("/old", 12)->size(), 0u);
}

}  // namespace
}  // namespace ivbk::store
