// Field extraction on whole PDF files: the generated invoices beside their expected values,
// and real-world samples.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "common/json.h"
#include "parser/pdftext.h"

namespace ivbk::parser {
namespace {

namespace fs = std::filesystem;

// The fields the text layer can yield, by their JSON keys.
const char* const kTextLayerKeys[] = {
    "invoiceType", "invoiceNumber", "invoiceDate", "invoiceCode", "sellerName", "sellerTaxId", "buyerName",
    "buyerTaxId", "issuer", "projectName", "totalAmount", "amount", "taxAmount", "totalAmountWords",
};

// The fixtures give the title as printed; the record holds the name of the type table.
const std::map<std::string, std::string> kTypeNames = {
    {"电子发票（普通发票）", "增值税电子普通发票"},
    {"电子发票（增值税专用发票）", "增值税专用发票"},
    {"增值税电子普通发票", "增值税电子普通发票"},
    {"增值税电子专用发票", "增值税电子专用发票"},
};

// Where the layout rules read a file differently from a person. Recognition later
// replaces the amount in words from the total.
struct Difference {
  const char* file;
  const char* key;
  Json got;
  const char* why;
};
const Difference kDifferences[] = {
    {"unmapped_cjk_font", "totalAmount", 193.0, "without a 小写 label the largest yuan amount is the total"},
};

Json readJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

TEST(PdfTextFilesTest, GeneratedInvoicesGiveTheirPrintedValues) {
  const fs::path dir = fs::path(IVBK_FIXTURES_DIR) / "pdf";
  std::vector<fs::path> pdfs;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pdf" && fs::exists(fs::path(e.path()).replace_extension(".json"))) pdfs.push_back(e.path());
  }
  std::sort(pdfs.begin(), pdfs.end());
  ASSERT_GE(pdfs.size(), 10u);

  for (const auto& pdf : pdfs) {
    const std::string name = pdf.stem().string();
    SCOPED_TRACE(name);
    const Json want = readJson(fs::path(pdf).replace_extension(".json"));
    InvoiceData record;
    // Recognition reads the QR code first; its payload says the page is an invoice's even when
    // the text cannot (unmapped_cjk_font). Its number would keep number, date and code to it.
    record.QrRawText = want.value("qrRawText", "");
    const auto r = parsePDFTextLayer(pdf, record);
    const std::string kind = want.value("kind", "");
    if (kind == "qr" || kind == "none") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "PDF 无可提取文本");
      continue;
    }
    if (kind == "not-invoice") {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "未识别到发票信息");
      EXPECT_EQ(toJson(record), toJson(InvoiceData{}));  // nothing filled
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    const Json got = toJson(record);
    const Json garbled = want.value("garbled", Json::array());
    for (const char* key : kTextLayerKeys) {
      // A value a person cannot read on the file is expected empty, and so is one the text
      // layer carries broken: a wrong value would be worse than none.
      const bool unreadable = !want.contains(key) || std::find(garbled.begin(), garbled.end(), key) != garbled.end();
      Json expected = !unreadable ? want[key] : got[key].is_string() ? Json("") : Json(nullptr);
      if (std::string(key) == "invoiceType" && !unreadable) expected = kTypeNames.at(want[key].get<std::string>());
      for (const auto& d : kDifferences) {
        if (name == d.file && std::string(key) == d.key) expected = d.got;
      }
      EXPECT_EQ(got[key], expected) << key;
    }
  }
}

// Layouts of other issuers and generators, one file each: the parties and the amounts.
TEST(PdfTextFilesTest, PartiesAndAmountsOnOtherLayouts) {
  const struct {
    const char* file;
    const char* buyer;
    const char* buyerId;
    const char* seller;
    const char* sellerId;
    double amount, tax, total;
  } cases[] = {
      // 名<U+3000×4>称:name in one piece; 名 | 称： after runs of blanks; the ID in its label's piece
      {"party_spaced_labels", "广州穗达贸易有限公司", "91440100GC823F5B67", "深圳市云帆信息技术有限公司",
       "91440300714607HA7B", 1886.79, 113.21, 2000.00},
      // 名 | 称:name, 名 | 称 | ：name, a character a piece for 纳税人识别号：; both boxes on the left
      {"party_split_labels", "武汉文澜图书有限公司", "9142010643B29CBH35", "苏州龙宇精密机械有限公司",
       "913205055F7ECF2E0C", 576.00, 51.84, 627.84},
      // one column; account numbers of 19 and 17 digits beside a letter-spaced 开 户 行 及 账 号
      {"older_bank_lines", "杭州钱塘物流有限公司", "9133011498B75E5B9Y", "杭州鲜丰生活超市有限公司",
       "913301068DDGEH4E7H", 2752.29, 247.71, 3000.00},
      // 免税 and 不征税 rows, *** for the tax, the amount on the 合 计 row only
      {"amounts_tax_exempt", "武汉文澜图书有限公司", "9142010643B29CBH35", "杭州鲜丰生活超市有限公司",
       "913301068DDGEH4E7H", 500.00, 0.00, 500.00},
      // every amount its own piece, off its label's line; an item row of two yuan amounts
      {"amounts_html_cells", "广州穗达贸易有限公司", "91440100GC823F5B67", "成都西城餐饮管理有限公司",
       "915101048HHH1HDD8X", 283.02, 16.98, 300.00},
      // 校 and the colons lost (验码 is no name), each tax ID one character short: left empty
      {"broken_font_map", "武汉文澜图书有限公司", "", "苏州龙宇精密机械有限公司", "", 9320.39, 279.61, 9600.00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    InvoiceData d;
    const auto r = parsePDFTextLayer(fs::path(IVBK_FIXTURES_DIR) / "pdf" / (std::string(c.file) + ".pdf"), d);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(d.BuyerName, c.buyer);
    EXPECT_EQ(d.BuyerTaxID, c.buyerId);
    EXPECT_EQ(d.SellerName, c.seller);
    EXPECT_EQ(d.SellerTaxID, c.sellerId);
    EXPECT_EQ(d.Amount, c.amount);
    EXPECT_EQ(d.TaxAmount, c.tax);
    EXPECT_EQ(d.TotalAmount, c.total);
  }
}

class RealPdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(IVBK_SHARED_FIXTURES_DIR) / "real";
    if (!fs::exists(dir_)) GTEST_SKIP() << "no real samples at " << dir_;
  }
  fs::path dir_;
};

TEST_F(RealPdfTest, OlderSpecialInvoice) {
  InvoiceData d;
  const auto r = parsePDFTextLayer(dir_ / "easyofd_zhuanpiao_guizhou_00008006.pdf", d);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(d.InvoiceType, "增值税电子专用发票");
  EXPECT_EQ(d.InvoiceCode, "052002100113");
  EXPECT_EQ(d.InvoiceNumber, "00008006");
  EXPECT_EQ(d.InvoiceDate, "2022-05-05");
  EXPECT_EQ(d.BuyerName, "中国移动通信集团贵州有限公司黔南分公司");
  EXPECT_EQ(d.BuyerTaxID, "91522701709696623X");
  // The seller box sits in the left half below the items, its name right after a letter-spaced label.
  EXPECT_EQ(d.SellerName, "独山县城南网格刘梦阳通讯店");
  EXPECT_EQ(d.SellerTaxID, "92522726MA7GNHJ07M");
  EXPECT_EQ(d.Issuer, "管理员");
  EXPECT_EQ(d.ProjectName, "*经纪代理服务*经纪代理服务");
  EXPECT_EQ(d.TotalAmount, 25254.62);
  EXPECT_EQ(d.Amount, 24519.05);
  EXPECT_EQ(d.TaxAmount, 735.57);
  EXPECT_EQ(d.TotalAmountWords, "贰万伍仟贰佰伍拾肆圆陆角贰分");
}

TEST_F(RealPdfTest, RotatedItineraryReadsAsShown) {
  // A landscape itinerary stored as a portrait page turned by /Rotate 90.
  const auto page = extractPDFItems(dir_ / "ofdrw_airticket_preview.pdf");
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->pageWidth, 595);
  ASSERT_FALSE(page->items.empty());
  EXPECT_EQ(page->items[0].str, "电子发票（航空运输电子客票行程单）");
  InvoiceData d;
  ASSERT_TRUE(parsePDFTextItems(*page, d));
  EXPECT_EQ(d.InvoiceType, "电子发票（航空运输电子客票行程单）");
  // The preview's number is a placeholder of 19 digits, no invoice number's shape: left to the QR code.
  EXPECT_EQ(d.InvoiceNumber, "");
  EXPECT_EQ(d.ProjectName, "");
  EXPECT_EQ(d.TotalAmount, 620.0);  // "CNY" and "620.00" two pieces under 合计
}

}  // namespace
}  // namespace ivbk::parser
