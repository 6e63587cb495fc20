// Fully digital invoice XML: its fields, its readable table, and what is refused.
#include <algorithm>

#include <gtest/gtest.h>

#include "parser/einvoice_xml.h"
#include "parser/parser.h"
#include "support/temp_dir.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
namespace fs = std::filesystem;

// A real invoice fixture whose file name carries its invoice number.
const fs::path kInvoiceXml = fs::path(IVBK_FIXTURES_DIR) / "xml" / "einvoice_24322000000489101796.xml";

TEST(EInvoiceXmlTest, FieldsOfTheInvoice) {
  // ParseFile takes the XML route for this file: ParseMethod is xml, there is no error, and each
  // field below comes from the XML.
  const InvoiceData d = ParseFile(kInvoiceXml.string());
  EXPECT_EQ(d.ParseError, "");
  EXPECT_EQ(d.ParseMethod, "xml");
  EXPECT_EQ(d.InvoiceNumber, "24322000000489101796");
  EXPECT_EQ(d.InvoiceDate, "2024-12-05");
  EXPECT_EQ(d.InvoiceType, "增值税专用发票");
  EXPECT_EQ(d.InvoiceTypeCode, "31");
  EXPECT_EQ(d.BuyerName, "无锡天鹏菜篮子工程有限公司");
  EXPECT_EQ(d.BuyerTaxID, "91320200796148368W");
  EXPECT_EQ(d.SellerName, "无锡爱尔拓燃气技术设备有限公司");
  EXPECT_EQ(d.SellerTaxID, "91320211739560225X");
  EXPECT_EQ(d.TotalAmount, 20000.0);
  EXPECT_EQ(d.Amount, 17699.12);
  EXPECT_EQ(d.TaxAmount, 2300.88);
  EXPECT_EQ(d.TotalAmountWords, "贰万元整");  // written from the total, as for every file
  EXPECT_EQ(d.Issuer, "查玮");
  EXPECT_EQ(d.ProjectName, "*劳务*维护保养-调压站");
  EXPECT_EQ(d.Remarks, "销方开户行：江苏银行无锡有为支行 账号：28080188000064122 行号：313302008101; 复核人:陈娟;");
}

TEST(EInvoiceXmlTest, TypeFromTheLabelOfTheKind) {
  TempDir dir;
  const struct {
    const char* label;
    const char* type;
    const char* code;
  } cases[] = {
      {"增值税专用发票", "增值税专用发票", "31"},
      {"普通发票", "增值税电子普通发票", "32"},
      {"电子发票（铁路电子客票）", "电子发票（铁路电子客票）", "51"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A minimal document with only a number and a kind label. The label alone decides type and
    // code, since LabelCode is 01 in every case; 普通发票 becomes 增值税电子普通发票 with code 32. The absent
    // fields do not stop the number being read.
    writeFile(dir / "a.xml", std::string("<EInvoice><Header><EIid>24442000000012345678</EIid><InherentLabel>"
                                         "<EInvoiceType><LabelCode>01</LabelCode><LabelName>") +
                                 c.label + "</LabelName></EInvoiceType></InherentLabel></Header></EInvoice>");
    const InvoiceData d = ParseFile((dir / "a.xml").string());
    EXPECT_EQ(d.InvoiceType, c.type);
    EXPECT_EQ(d.InvoiceTypeCode, c.code);
    EXPECT_EQ(d.InvoiceNumber, "24442000000012345678");
  }
}

TEST(EInvoiceXmlTest, ReadableTableInDocumentOrder) {
  // readEInvoiceXmlFields returns label and value pairs in document order, invoice number first,
  // with line-item fields prefixed by their row number.
  const auto fields = readEInvoiceXmlFields(kInvoiceXml);
  ASSERT_TRUE(fields) << fields.error().message;
  std::vector<std::string> rows;
  for (const auto& f : *fields) rows.push_back(f.label + "=" + f.value);
  ASSERT_GE(rows.size(), 20u);
  EXPECT_EQ(rows[0], "发票号码=24322000000489101796");
  for (const char* row : {"发票类型=增值税专用发票", "销售方名称=无锡爱尔拓燃气技术设备有限公司", "价税合计（小写）=20000.00",
                          "第 1 行 项目名称=*劳务*维护保养-调压站", "第 1 行 税率=0.13", "开票日期=2024-12-05 09:31:12"}) {
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
  }
  // A labelled code is one row, by its name.
  for (const auto& r : rows) EXPECT_EQ(r.find("=01"), std::string::npos) << r;
}

TEST(EInvoiceXmlTest, OtherXmlIsRefused) {
  TempDir dir;
  const struct {
    const char* name;
    std::string content;
    const char* error;
  } cases[] = {
      {"other.xml", "<configuration/>", "不是全电发票 XML 文件: 根元素不是 EInvoice"},
      {"older.xml", "<eInvoice><InvoiceNo>1</InvoiceNo></eInvoice>", "不是全电发票 XML 文件: 根元素不是 EInvoice"},
      {"dtd.xml", "<!DOCTYPE EInvoice [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><EInvoice>&x;</EInvoice>",
       "不是全电发票 XML 文件: XML 不允许包含 DTD"},
      {"text.xml", "发票", "不是全电发票 XML 文件: XML 格式错误: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.content);
    // Each refusal yields ParseMethod none, no invoice fields, and the same message from the table
    // reader. The lowercase eInvoice root is refused like any other root, and a DTD is refused
    // outright, so its entity is never used.
    const InvoiceData d = ParseFile((dir / c.name).string());
    EXPECT_TRUE(d.ParseError.starts_with(c.error)) << d.ParseError;
    EXPECT_EQ(d.ParseMethod, "none");
    EXPECT_TRUE(hasNoInvoiceFields(d));
    const auto table = readEInvoiceXmlFields(dir / c.name);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().message, d.ParseError);
  }
  // A missing file fails at reading, before any XML check.
  EXPECT_TRUE(ParseFile((dir / "gone.xml").string()).ParseError.starts_with("读取文件失败: "));
}

}  // namespace
}  // namespace ivbk::parser
