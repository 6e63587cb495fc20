/*
 * Checks QueryInvoices paging, sorting, searching and filtering, and GetDistinctValues with its
 * column allow-list. The names helper lists file names in result order. The query helper builds a
 * QueryOption from a filter and sort pair and yields an empty result after recording any failure,
 * so one bad case does not stop the rest.
 */
#include <gtest/gtest.h>

#include "store/records_json.h"
#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

std::vector<std::string> names(const QueryResult& r) {
  std::vector<std::string> out;
  for (const auto& rec : r.Items) out.push_back(rec.FileName);
  return out;
}

QueryResult query(OpenStore& s, const Filter& f, std::string sortBy = "", bool asc = false) {
  QueryOption o;
  o.Filter = f;
  o.SortBy = std::move(sortBy);
  o.SortAsc = asc;
  auto r = s->QueryInvoices(o);
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : QueryResult{};
}

TEST(QueryTest, PagingDefaultsToFiftyNewestRows) {
  OpenStore s;
  std::vector<InvoiceRecord> rows;
  for (int i = 1; i <= 60; ++i) rows.push_back(recognised("/lib/" + std::to_string(i) + ".pdf"));
  ASSERT_TRUE(s->BatchUpsertInvoices(rows));

  // Each case is limit, offset, expected row count and expected first id. Rows go in as ids 1 to
  // 60 and come back newest first, so limit 7 with offset 2 skips 60 and 59 and starts at 58. A
  // limit of 0 or -1 means 50, a negative offset means 0, and offset 55 leaves the last 5 rows,
  // ids 5 to 1.
  const struct {
    int64_t limit, offset;
    size_t count;
    int64_t firstId;
  } cases[] = {{0, 0, 50, 60}, {0, -5, 50, 60}, {-1, 55, 5, 5}, {7, 2, 7, 58}, {100, 0, 60, 60}, {10, 500, 0, 0}};
  for (const auto& c : cases) {
    QueryOption o;
    o.Limit = c.limit;
    o.Offset = c.offset;
    auto r = s->QueryInvoices(o);
    ASSERT_TRUE(r);
    // Total counts every matching row whatever the page, even when the page is empty.
    EXPECT_EQ(r->Total, 60);
    ASSERT_EQ(r->Items.size(), c.count) << c.limit << "/" << c.offset;
    if (c.count > 0) {
      EXPECT_EQ(r->Items.front().ID, c.firstId);
    }
  }

  Filter none;
  none.RootDir = "/nowhere";
  // Unlike distinctValuesJson, an empty query result keeps an empty items array rather than null.
  EXPECT_EQ(dumpJson(toJson(query(s, none))), R"({"items":[],"total":0})");
}

TEST(QueryTest, SortTable) {
  OpenStore s;
  const struct {
    const char* name;
    std::optional<double> total;
    const char* date;
    const char* created;
  } rows[] = {{"b.pdf", 5.0, "2024-02-01", "2024-01-03 00:00:00"},
              {"中.pdf", std::nullopt, "2024-03-01", "2024-01-01 00:00:00"},
              {"A.pdf", 2.0, "2023-12-31", "2024-01-04 00:00:00"},
              {"a.pdf", 0.0, "2024-01-15", "2024-01-02 00:00:00"}};
  for (const auto& row : rows) {
    auto r = recognised(std::string("/lib/") + row.name);
    r.TotalAmount = row.total;
    r.InvoiceDate = row.date;
    ASSERT_TRUE(s->UpsertInvoice(r));
    // created_at is set by hand so the created_at case has a fixed order, independent of insert
    // time.
    s.exec(std::string("UPDATE invoices SET created_at='") + row.created + "' WHERE file_name='" + row.name + "'");
  }
  using V = std::vector<std::string>;
  // File names sort by byte value: A before a before b before the multibyte name. An empty key, or
  // a key in the wrong letter case, gives id-descending order (a, A, 中, b, inserted last to first)
  // even when ascending is asked.
  const struct {
    const char* sortBy;
    bool asc;
    V order;
  } cases[] = {
      {"file_name", true, {"A.pdf", "a.pdf", "b.pdf", "中.pdf"}},
      {"file_name", false, {"中.pdf", "b.pdf", "a.pdf", "A.pdf"}},
      {"invoice_date", true, {"A.pdf", "a.pdf", "b.pdf", "中.pdf"}},
      {"created_at", false, {"A.pdf", "b.pdf", "a.pdf", "中.pdf"}},
      {"", true, {"a.pdf", "A.pdf", "中.pdf", "b.pdf"}},
      {"File_Name", true, {"a.pdf", "A.pdf", "中.pdf", "b.pdf"}},
      {"seller_name", false, {"a.pdf", "A.pdf", "中.pdf", "b.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(query(s, {}, c.sortBy, c.asc)), c.order) << c.sortBy << c.asc;

  // An absent total sorts as 0, before every positive total.
  const V byTotal = names(query(s, {}, "total_amount", true));
  // The absent total and the 0.0 total tie, so only the last two places are fixed.
  EXPECT_EQ(V(byTotal.begin() + 2, byTotal.end()), (V{"A.pdf", "b.pdf"}));
  EXPECT_EQ(names(query(s, {}, "total_amount", false)).front(), "b.pdf");
}

TEST(QueryTest, SearchFieldsAndLikeWildcards) {
  OpenStore s;
  const struct {
    const char* name;
    const char* number;
    const char* code;
    const char* seller;
    const char* buyer;
    const char* issuer;
    const char* remarks;
  } rows[] = {
      {"alpha.pdf", "111", "0440", "星辰公司", "甲方", "王芳", ""},
      {"beta.pdf", "222", "", "Moon Ltd", "乙方", "李雷", "星辰"},
      {"x_y.pdf", "333", "", "其他", "星辰公司", "", ""},
      {"xzy.pdf", "1%1", "", "", "", "", ""},
  };
  for (const auto& row : rows) {
    auto r = recognised(std::string("/lib/") + row.name);
    r.InvoiceNumber = row.number;
    r.InvoiceCode = row.code;
    r.SellerName = row.seller;
    r.BuyerName = row.buyer;
    r.Issuer = row.issuer;
    r.Remarks = row.remarks;
    ASSERT_TRUE(s->UpsertInvoice(r));
  }
  using V = std::vector<std::string>;
  // With no field, the search covers a fixed set of columns that holds seller and buyer names but
  // not remarks, and an unknown field such as remarks falls back to that set. Field names match in
  // any letter case, and ASCII text matches regardless of case. The search text goes into LIKE
  // unescaped, so _ and % keep their wildcard meaning.
  const struct {
    const char* field;
    const char* search;
    V found;  // newest first
  } cases[] = {
      {"", "星辰", {"x_y.pdf", "alpha.pdf"}},
      {"SellerName", "星辰", {"alpha.pdf"}},
      {"SELLERNAME", "moon", {"beta.pdf"}},
      {"buyername", "星辰", {"x_y.pdf"}},
      {"remarks", "星辰", {"x_y.pdf", "alpha.pdf"}},  // not searchable alone: the four default columns
      {"issuer", "李", {"beta.pdf"}},
      {"invoiceCode", "044", {"alpha.pdf"}},
      {"invoiceNumber", "22", {"beta.pdf"}},
      {"fileName", "ALPHA", {"alpha.pdf"}},
      {"fileName", "x_y", {"xzy.pdf", "x_y.pdf"}},  // "_" stands for any one character
      {"invoiceNumber", "1%1", {"xzy.pdf", "alpha.pdf"}},  // "%" for any run
      {"", "%", {"xzy.pdf", "x_y.pdf", "beta.pdf", "alpha.pdf"}},
      {"", "无此内容", {}},
  };
  for (const auto& c : cases) {
    Filter f;
    f.Search = c.search;
    f.SearchField = c.field;
    EXPECT_EQ(names(query(s, f)), c.found) << c.field << " " << c.search;
  }
}

TEST(QueryTest, FilterConditions) {
  OpenStore s;
  const struct {
    const char* name;
    const char* root;
    const char* sub;
    const char* date;
    const char* type;
    const char* status;
  } rows[] = {
      {"1.pdf", "/lib", "", "", "电子发票(普通发票)", ""},
      {"2.pdf", "/lib", "", "2024-01-15", "电子发票(专用发票)", "verified"},
      {"3.pdf", "/lib", "a/b", "2024-02-01", "电子发票(普通发票)", ""},
      {"4.pdf", "/lib", "a", "2024-03-10", "电子发票(普通发票)", ""},
      {"5.pdf", "/old", "", "2024-02-01", "电子发票(普通发票)", ""},
  };
  for (const auto& row : rows) {
    auto r = recognised(std::string(row.root) + "/" + row.name, row.root);
    r.SubDir = row.sub;
    r.InvoiceDate = row.date;
    r.InvoiceType = row.type;
    if (std::string(row.name) == "4.pdf") r.SellerName = "杭州某某";
    ASSERT_TRUE(s->UpsertInvoice(r));
    if (*row.status) {
      // The row just inserted has the largest id, which is how its status is set.
      ASSERT_TRUE(s->UpdateVerifyStatus(*(*s->DB())->queryInt("SELECT MAX(id) FROM invoices"), row.status, ""));
    }
  }
  using V = std::vector<std::string>;
  // Both date bounds are inclusive. __root selects rows with an empty sub folder, while any other
  // SubDir matches exactly, so a does not take a/b. Seller and buyer names match by substring;
  // every row shares the sample buyer, so in that case the sub folder narrows the result to one
  // row.
  const struct {
    Filter f;
    V found;
  } cases[] = {
      {{.RootDir = "/lib", .DateTo = "2024-02-01"}, {"3.pdf", "2.pdf", "1.pdf"}},  // empty date is below any date
      {{.RootDir = "/lib", .DateFrom = "2024-02-01"}, {"4.pdf", "3.pdf"}},
      {{.DateFrom = "2024-02-01", .DateTo = "2024-02-01"}, {"5.pdf", "3.pdf"}},
      {{.RootDir = "/lib", .SubDir = "__root"}, {"2.pdf", "1.pdf"}},
      {{.SubDir = "a/b"}, {"3.pdf"}},
      {{.VerifyStatus = "verified"}, {"2.pdf"}},
      {{.InvoiceType = "电子发票(专用发票)"}, {"2.pdf"}},
      {{.SellerName = "某某"}, {"4.pdf"}},
      {{.BuyerName = "样本", .SubDir = "a"}, {"4.pdf"}},
      {{.RootDir = "/old", .SubDir = "__root", .Search = "5"}, {"5.pdf"}},
  };
  for (const auto& c : cases) {
    auto r = query(s, c.f);
    EXPECT_EQ(names(r), c.found) << dumpJson(Json{c.f.RootDir, c.f.DateFrom, c.f.DateTo, c.f.SubDir});
    // Total must agree with the filtered rows, not with the whole table.
    EXPECT_EQ(r.Total, static_cast<int64_t>(c.found.size()));
  }
}

TEST(QueryTest, DistinctValues) {
  OpenStore s;
  const char* sellers[][2] = {{"/lib", "乙公司"}, {"/lib", "Beta"}, {"/lib", "甲公司"}, {"/lib", ""},
                              {"/lib", "Beta"},   {"/old", "alpha"}};
  int i = 0;
  for (const auto& [root, seller] : sellers) {
    auto r = recognised(std::string(root) + "/" + std::to_string(i++) + ".pdf", root);
    r.SellerName = seller;
    ASSERT_TRUE(s->UpsertInvoice(r));
  }
  using V = std::vector<std::string>;
  // Values come once each, in byte order, without the empty seller; a root limits them to that
  // folder.
  EXPECT_EQ(*s->GetDistinctValues("seller_name", ""), (V{"Beta", "alpha", "乙公司", "甲公司"}));
  EXPECT_EQ(*s->GetDistinctValues("seller_name", "/lib"), (V{"Beta", "乙公司", "甲公司"}));
  EXPECT_EQ(*s->GetDistinctValues("sub_dir", "/lib"), V{});
  // An empty list turns into JSON null, not an empty array.
  EXPECT_TRUE(distinctValuesJson({}).is_null());
  // Only listed column names pass, matched exactly, so wrong case and appended SQL are both
  // refused with the name quoted back.
  for (const char* bad : {"remarks", "Seller_Name", "seller_name FROM invoices; --"}) {
    auto r = s->GetDistinctValues(bad, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, std::string("不允许的列: ") + bad);
  }
}

}  // namespace
}  // namespace ivbk::store
