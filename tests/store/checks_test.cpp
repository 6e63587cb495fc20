/*
 * Tests the invoice checks. checkInvoice compares one record against a context holding the user's
 * companies and today's date, checkLibrary reports duplicates across a set of records, and
 * normaliseCompanyTaxID together with SetMyCompanies validates the companies the user enters.
 * Every single-record case starts from tidy() and changes one thing. The expected findings are
 * "code text" strings listed in the order checkInvoice returns them.
 */
#include "store/checks.h"

#include <gtest/gtest.h>

#include <functional>

#include "store/samples.h"

namespace ivbk::store {
namespace {

// The first company has a credit code and the second has none, so matching a buyer by name alone
// can be exercised.
const Company kOurs[] = {{"北京样本贸易有限公司", "91110108MA01C3RT5P"}, {"上海样本分公司", ""}};

// A tidy fully digital invoice made out to the first of kOurs: no check finds anything.
InvoiceRecord tidy() {
  InvoiceRecord r = samples::recognised("/lib/a.pdf");
  r.InvoiceTypeCode = "32";
  r.InvoiceNumber = "24312000000012345678";
  r.InvoiceDate = "2024-03-01";
  r.Amount = 100.0;
  r.TaxAmount = 6.0;
  r.TotalAmount = 106.0;
  r.TotalAmountWords = "壹佰零陆元整";
  r.SellerTaxID = "91310115MA1K4B2X34";
  r.BuyerName = "北京样本贸易有限公司";
  r.BuyerTaxID = "91110108MA01C3RT5P";
  // The QR fields mirror the printed ones. The QR date is compact (20240301 against 2024-03-01),
  // and for type 32 the QR amount equals the 106.00 total.
  r.QrInvoiceType = "32";
  r.QrInvoiceNumber = r.InvoiceNumber;
  r.QrInvoiceDate = "20240301";
  r.QrInvoiceAmount = 106.0;
  r.QrRawText = "01,32,,24312000000012345678,106.00,20240301,,A1B2";
  return r;
}

// Joins each finding's code and text so that a failure shows both.
std::vector<std::string> texts(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.Code + " " + f.Text);
  return out;
}

TEST(ChecksTest, EachCheckOnRealShapedValues) {
  struct Case {
    const char* what;
    std::function<void(InvoiceRecord&)> change;
    std::vector<std::string> found;
    // Defaults to kOurs. A case that passes {} here gives the check an empty company list.
    std::span<const Company> companies = kOurs;
  };
  const Case cases[] = {
      {"a tidy invoice", [](InvoiceRecord&) {}, {}},
      {"an older 15-character tax ID carries no check character",
       [](InvoiceRecord& r) {
         // A 15-character seller ID draws no checksum finding. With the buyer's name still
         // matching, an empty buyer tax ID draws no buyer-mismatch.
         r.SellerTaxID = "310115123456789";
         r.BuyerTaxID = "";
       },
       {}},
      {"a private buyer's identity card number is no credit code",
       [](InvoiceRecord& r) {
         // An 18-character ID-card-shaped number with an empty buyer name is expected to give no
         // finding at all.
         r.BuyerName = "";
         r.BuyerTaxID = "110105198803152016";
       },
       {}},
      {"a wrong check character, lower case or not",
       [](InvoiceRecord& r) {
         // Lower case does not excuse a wrong check character. The buyer-mismatch comes first,
         // followed by the seller's and then the buyer's checksum findings.
         r.SellerTaxID = "91310115ma1k4b2x35";
         r.BuyerTaxID = "110105198803152017";
       },
       {"buyer-mismatch 购买方与本单位不符", "tax-id-checksum 销售方税号校验位错误", "tax-id-checksum 购买方税号校验位错误"}},
      {"another buyer", [](InvoiceRecord& r) { r.BuyerName = "北京另一家公司"; }, {"buyer-mismatch 购买方与本单位不符"}},
      {"our name with another tax ID",
       [](InvoiceRecord& r) { r.BuyerTaxID = "91310115MA1K4B2X34"; },
       {"buyer-mismatch 购买方与本单位不符"}},
      {"a company entered without tax ID matches by name",
       [](InvoiceRecord& r) {
         // The second company has no tax ID, so its name is enough even though the buyer tax ID
         // belongs to someone else.
         r.BuyerName = "上海样本分公司";
         r.BuyerTaxID = "91310115MA1K4B2X34";
       },
       {}},
      {"no company entered: the buyer check is off", [](InvoiceRecord& r) { r.BuyerName = "任何人"; }, {}, {}},
      {"a cent off is within the tolerance", [](InvoiceRecord& r) { r.TaxAmount = 6.01; }, {}},
      {"two cents off",
       [](InvoiceRecord& r) { r.TaxAmount = 6.02; },
       {"sum-mismatch 金额与税额之和不等于价税合计"}},
      {"a credit note adds up in negative figures",
       [](InvoiceRecord& r) {
         // Every figure and the words (prefixed 负) are negative, and the sum and words checks
         // accept them.
         r.Amount = -100.0;
         r.TaxAmount = -6.0;
         r.TotalAmount = -106.0;
         r.TotalAmountWords = "负壹佰零陆元整";
         r.QrInvoiceAmount = -106.0;
       },
       {}},
      {"an amount absent: nothing to add", [](InvoiceRecord& r) { r.TaxAmount.reset(); }, {}},
      {"words as issuers print them",
       [](InvoiceRecord& r) { r.TotalAmountWords = "⊗ 壹佰零陆圆正"; },
       {}},
      {"words of another amount",
       [](InvoiceRecord& r) { r.TotalAmountWords = "壹佰陆拾元整"; },
       {"words-mismatch 大写金额与小写金额不符"}},
      {"words that are no amount are not compared", [](InvoiceRecord& r) { r.TotalAmountWords = "⊗"; }, {}},
      {"a corrected total outdates the words",
       [](InvoiceRecord& r) {
         // Amount 154 plus tax 6 equals the corrected total 160. Because totalAmount is listed as
         // corrected, the old words are not compared, and an empty QrRawText skips the QR
         // comparison.
         r.TotalAmount = 160.0;
         r.Amount = 154.0;
         r.QrRawText = "";
         r.ManualFields = R"(["totalAmount","amount"])";
       },
       {}},
      {"QR and text disagree on number, date and total",
       [](InvoiceRecord& r) {
         // The three differences are reported in the order number, date, amount.
         r.QrInvoiceNumber = "24312000000012345679";
         r.QrInvoiceDate = "20240302";
         r.QrInvoiceAmount = 1006.0;
       },
       {"qr-mismatch 二维码与票面不一致: 发票号码", "qr-mismatch 二维码与票面不一致: 开票日期",
        "qr-mismatch 二维码与票面不一致: 金额"}},
      {"an older VAT invoice's QR carries the amount before tax",
       [](InvoiceRecord& r) {
         // For type 10, the QR amount 100 is compared against the pre-tax amount rather than the
         // total. A date printed as 2024年3月1日 matches QR 20240301.
         r.InvoiceTypeCode = "10";
         r.InvoiceCode = "044031900111";
         r.InvoiceNumber = "12345678";
         r.InvoiceDate = "2024年3月1日";
         r.QrInvoiceType = "10";
         r.QrInvoiceCode = "044031900111";
         r.QrInvoiceNumber = "12345678";
         r.QrInvoiceAmount = 100.0;
       },
       {}},
      {"a toll invoice's QR (14) with the amount before tax", [](InvoiceRecord& r) {
         // Type 14 is expected to follow the same pre-tax rule as type 10.
         r.InvoiceTypeCode = "14";
         r.QrInvoiceType = "14";
         r.QrInvoiceAmount = 100.0;
       },
       {}},
      {"…and a code of its own is a difference",
       [](InvoiceRecord& r) {
         // The QR code differs from the printed code by its last digit. Only that difference is
         // reported, because the QR amount still matches the pre-tax amount.
         r.InvoiceTypeCode = "10";
         r.InvoiceCode = "044031900111";
         r.QrInvoiceType = "10";
         r.QrInvoiceCode = "044031900112";
         r.QrInvoiceAmount = 100.0;
       },
       {"qr-mismatch 二维码与票面不一致: 发票代码"}},
      {"no QR code: nothing to compare", [](InvoiceRecord& r) { r.QrRawText = ""; r.QrInvoiceNumber = "1"; }, {}},
      {"issued after today", [](InvoiceRecord& r) {
         // The date is one day after the context's 2024-06-01.
         r.InvoiceDate = "2024-06-02";
         r.QrInvoiceDate = "20240602";
       },
       {"future-date 开票日期晚于今天"}},
      {"a railway e-ticket: no seller, the whole fare in its QR code",
       [](InvoiceRecord& r) {
         // 79.36 + 7.14 = 86.50 matches the total, and an empty seller tax ID draws no checksum
         // finding.
         r.InvoiceTypeCode = r.QrInvoiceType = "51";
         r.SellerName = r.SellerTaxID = "";
         r.TotalAmount = r.QrInvoiceAmount = 86.5;
         r.Amount = 79.36;
         r.TaxAmount = 7.14;
         r.TotalAmountWords = "捌拾陆元伍角整";
       },
       {}},
      {"an air itinerary: its total holds the development fund besides fare and tax",
       [](InvoiceRecord& r) {
         // Here 522.93 + 47.07 = 570.00 falls 50 short of the 620 total, yet no sum-mismatch is
         // expected for type 61.
         r.InvoiceTypeCode = r.QrInvoiceType = "61";
         r.SellerName = r.SellerTaxID = "";
         r.TotalAmount = r.QrInvoiceAmount = 620.0;
         r.Amount = 522.93;
         r.TaxAmount = 47.07;
         r.TotalAmountWords = "陆佰贰拾元整";
       },
       {}},
      {"issued today", [](InvoiceRecord& r) {
         // A date equal to the context's today, even in 年月日 form, is not in the future.
         r.InvoiceDate = "2024年6月1日";
         r.QrInvoiceDate = "20240601";
       },
       {}},
  };
  for (const auto& c : cases) {
    InvoiceRecord r = tidy();
    c.change(r);
    // The context holds the case's companies, a fixed today and an empty third member, so the
    // future-date cases do not depend on the clock.
    const CheckContext context{c.companies, "2024-06-01", {}};
    EXPECT_EQ(texts(checkInvoice(r, context)), c.found) << c.what;
  }
}

TEST(ChecksTest, DuplicatesNameAnotherFileOfTheSameCodeAndNumber) {
  std::vector<InvoiceRecord> records;
  // All five start with the same code and number, differing only in path and file name.
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}) {
    InvoiceRecord r = tidy();
    r.SourcePath = std::string("/lib/") + name;
    r.FileName = name;
    records.push_back(r);
  }
  // With a number of its own, d.pdf has no duplicate.
  records[3].InvoiceNumber = records[3].QrInvoiceNumber = "24312000000099999999";  // a number of its own
  // The same number under another code is a different invoice, so e.pdf draws nothing.
  records[4].InvoiceCode = records[4].QrInvoiceCode = "011001900111";               // the same number, another code
  // The result maps source path to findings and holds only the paths that have any. Each finding
  // names the first other file, in input order, with the same code and number: a names b, while b
  // and c both name a.
  const auto found = checkLibrary(records, {}, "2024-06-01");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(texts(found.at("/lib/a.pdf")), std::vector<std::string>{"duplicate 重复发票（另见 b.pdf）"});
  EXPECT_EQ(texts(found.at("/lib/b.pdf")), std::vector<std::string>{"duplicate 重复发票（另见 a.pdf）"});
  EXPECT_EQ(texts(found.at("/lib/c.pdf")), std::vector<std::string>{"duplicate 重复发票（另见 a.pdf）"});
}

TEST(ChecksTest, CompanyTaxIDsAreCheckedBeforeSaving) {
  struct Case {
    const char* typed;
    Result<std::string> want;
  };
  // Input is trimmed and upper-cased, and empty input is allowed. A 15- or 20-character ID is
  // accepted without a checksum, while an 18-character one must pass it. Wrong length and
  // non-alphanumeric characters each get their own message.
  const Case cases[] = {
      {" 91110108ma01c3rt5p ", "91110108MA01C3RT5P"},
      {"", ""},
      {"310115123456789", "310115123456789"},
      {"31011512345678900001", "31011512345678900001"},
      {"91110108MA01C3RT5Q", fail("税号校验位错误: 91110108MA01C3RT5Q")},
      {"91110108MA01C3RT5", fail("税号应为 15、18 或 20 位: 91110108MA01C3RT5")},
      {"9111010-MA01C3RT5P", fail("税号只能由数字和字母组成: 9111010-MA01C3RT5P")},
  };
  for (const auto& c : cases) {
    const auto got = normaliseCompanyTaxID(c.typed);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.typed;
    if (got) EXPECT_EQ(*got, *c.want);
    else EXPECT_EQ(got.error().message, c.want.error().message);
  }

  samples::OpenStore s;
  // Saving trims the name, upper-cases the tax ID and drops the entry whose name and tax ID are
  // both empty. The cleaned list is both returned and stored.
  const std::vector<Company> typed = {{" 北京样本贸易有限公司 ", "91110108ma01c3rt5p"}, {"", ""}};
  auto saved = s->SetMyCompanies(typed);
  ASSERT_TRUE(saved) << saved.error().message;
  const std::vector<Company> clean = {{"北京样本贸易有限公司", "91110108MA01C3RT5P"}};
  EXPECT_EQ(*saved, clean);
  EXPECT_EQ(*s->GetMyCompanies(), clean);
  const std::vector<Company> wrong = {{"北京样本贸易有限公司", "91110108MA01C3RT5Q"}};
  // A bad check character is refused, and so is a tax ID without a name.
  EXPECT_FALSE(s->SetMyCompanies(wrong));
  const std::vector<Company> nameless = {{"", "91110108MA01C3RT5P"}};
  EXPECT_FALSE(s->SetMyCompanies(nameless));
  EXPECT_EQ(*s->GetMyCompanies(), clean);  // a refused list leaves the saved one
}

}  // namespace
}  // namespace ivbk::store
