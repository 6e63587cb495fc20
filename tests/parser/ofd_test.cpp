// OFD invoices: the real samples beside what a person reads on them, the order of the four
// sources, damaged and hostile packages, and the SVG drawing of page 1.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "parser/amount.h"
#include "parser/ofd/ofd.h"
#include "parser/parser.h"
#include "parser/xml.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace ivbk::parser {
namespace {

using namespace ivbk::testing;
namespace fs = std::filesystem;

const fs::path kOfdDir = fs::path(IVBK_FIXTURES_DIR) / "ofd";

Json readJson(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in);
}

std::vector<fs::path> realOfds() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(kOfdDir)) {
    if (e.path().extension() == ".ofd") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fixtures give the title as printed; the record holds the name of the type table.
std::string recordTypeName(const std::string& printed) {
  return printed == "电子发票（增值税专用发票）" ? "增值税专用发票" : printed;
}

// The sources each sample is read from. The attached XML comes first wherever there is one;
// the page text adds the type name that neither the XML nor the tags carry.
const std::map<std::string, std::string> kSources = {
    {"easyofd_zhuanpiao_guizhou_00008006", "ofd-xml+text"},
    {"fapiaoprint_shudian_zhuanpiao_jiangsu_2024", "ofd-tags+text+qr"},
    {"ofdrw_1_ofd_ptfp_2020", "ofd-xml+text"},
    {"ofdrw_baiwang_test_2020", "ofd-xml+text+qr"},
    {"ofdrw_nuonuo_xbrl_2022", "ofd-xml"},
    {"ofdrw_shudian_2024", "ofd-tags+text+qr"},
    {"ofdrw_test_5pages_2020", "ofd-xml+text"},
    {"ofdrw_test_sample_2020", "ofd-xml+text"},
    {"ofdrw_wuhan_metro_redacted", "ofd-text"},
};

TEST(OfdFilesTest, RealInvoicesGiveWhatAPersonReads) {
  const auto files = realOfds();
  ASSERT_EQ(files.size(), kSources.size());
  for (const auto& file : files) {
    const std::string name = file.stem().string();
    SCOPED_TRACE(name);
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    const InvoiceData d = ParseFile(file.string());
    EXPECT_EQ(d.ParseError, "");
    EXPECT_EQ(d.ParseMethod, kSources.at(name));
    const Json got = toJson(d);
    for (const auto& [key, value] : want.items()) {
      if (key == "kind" || key == "notes") continue;
      if (key == "invoiceType") {
        EXPECT_EQ(d.InvoiceType, recordTypeName(value.get<std::string>()));
      } else if (key == "totalAmountWords") {
        // Recognition writes the words from the total (元 where issuers print 圆).
        EXPECT_EQ(d.TotalAmountWords, amountToChinese(want["totalAmount"].get<double>()));
      } else {
        EXPECT_EQ(got[key], value) << key;
      }
    }
    // What a person cannot read on the file stays empty.
    if (!want.contains("buyerTaxId")) {
      EXPECT_EQ(d.BuyerTaxID, "");
    }
    if (!want.contains("qrRawText")) {
      EXPECT_EQ(d.QrRawText, "");
    }
    // Complete enough for the page's duplicate marks: number, date, type code and total.
    EXPECT_FALSE(d.InvoiceNumber.empty());
    EXPECT_FALSE(d.InvoiceTypeCode.empty());
    EXPECT_TRUE(d.TotalAmount.has_value());
  }
}

TEST(OfdFilesTest, OneInvoiceAsPdfOfdAndXmlCarriesOneCodeAndNumber) {
  const InvoiceData pdf = ParseFile((kOfdDir / "easyofd_zhuanpiao_guizhou_00008006.pdf").string());
  const InvoiceData ofd = ParseFile((kOfdDir / "easyofd_zhuanpiao_guizhou_00008006.ofd").string());
  EXPECT_EQ(pdf.ParseError, "");
  EXPECT_EQ(pdf.InvoiceCode, "052002100113");
  EXPECT_EQ(pdf.InvoiceCode, ofd.InvoiceCode);
  EXPECT_EQ(pdf.InvoiceNumber, ofd.InvoiceNumber);
  EXPECT_EQ(pdf.TotalAmount, ofd.TotalAmount);

  const InvoiceData digitalOfd = ParseFile((kOfdDir / "fapiaoprint_shudian_zhuanpiao_jiangsu_2024.ofd").string());
  const fs::path xmlFile = fs::path(IVBK_FIXTURES_DIR) / "xml" / "einvoice_24322000000489101796.xml";
  const InvoiceData xml = ParseFile(xmlFile.string());
  EXPECT_EQ(xml.ParseError, "");
  EXPECT_EQ(xml.ParseMethod, "xml");
  for (const auto* d : {&digitalOfd, &xml}) {
    EXPECT_EQ(d->InvoiceCode, "");
    EXPECT_EQ(d->InvoiceNumber, "24322000000489101796");
    EXPECT_EQ(d->InvoiceTypeCode, "31");
    EXPECT_EQ(d->InvoiceType, "增值税专用发票");
    EXPECT_EQ(d->InvoiceDate, "2024-12-05");
    EXPECT_EQ(d->TotalAmount, 20000.0);
    EXPECT_EQ(d->SellerTaxID, "91320211739560225X");
  }
}

// A small OFD package: OFD.xml, Document.xml and page 1, plus whatever a case adds.
struct OfdBuilder {
  std::string docRoot = "Doc_0/Document.xml";  // no OFD.xml at all when empty
  std::string document;  // Document.xml; a default one naming page 1 when empty
  std::string page;      // the objects inside the page's layer
  std::vector<ZipEntry> extra;

  static std::string text(int id, double x, double y, std::string_view value, std::string font = "1") {
    return fmt::format(
        R"(<ofd:TextObject ID="{}" Boundary="{} {} 80 6" Font="{}" Size="3.175"><ofd:TextCode X="0" Y="4" DeltaX="g 40 3.175">{}</ofd:TextCode></ofd:TextObject>)",
        id, x, y, font, value);
  }

  std::vector<ZipEntry> entries() const {
    std::vector<ZipEntry> out;
    if (!docRoot.empty()) {
      out.push_back({"OFD.xml", R"(<?xml version="1.0" encoding="UTF-8"?><ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>)" +
                        docRoot + "</ofd:DocRoot></ofd:DocBody></ofd:OFD>"});
    }
    std::vector<ZipEntry> rest = {
        {"Doc_0/Document.xml",
         !document.empty() ? document
                           : R"(<ofd:Document xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes></ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages><ofd:Attachments>Attachs/Attachments.xml</ofd:Attachments><ofd:CustomTags>Tags/CustomTags.xml</ofd:CustomTags></ofd:Document>)"},
        {"Doc_0/PublicRes.xml",
         R"(<ofd:Res xmlns:ofd="http://www.ofdspec.org/2016" BaseLoc="Res"><ofd:Fonts><ofd:Font ID="1" FontName="宋体"/></ofd:Fonts><ofd:MultiMedias><ofd:MultiMedia ID="9" Type="Image"><ofd:MediaFile>picture.png</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>)"},
        {"Doc_0/Pages/Page_0/Content.xml",
         R"(<ofd:Page xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Content><ofd:Layer ID="2">)" + page +
             "</ofd:Layer></ofd:Content></ofd:Page>"},
    };
    out.insert(out.end(), rest.begin(), rest.end());
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  fs::path write(const TempDir& dir, const std::string& name = "a.ofd") const {
    const fs::path p = dir / name;
    writeZip(p, entries());
    return p;
  }
};

// Labels and values of a small invoice, the way issuers lay them out.
std::string invoicePage() {
  return OfdBuilder::text(8, 130, 2, "发票代码：") + OfdBuilder::text(9, 150, 2, "044001900111") +
         OfdBuilder::text(10, 130, 8, "发票号码：") + OfdBuilder::text(11, 150, 8, "12345678") +
         OfdBuilder::text(12, 130, 14, "开票日期：") + OfdBuilder::text(13, 150, 14, "2024年03月05日") +
         OfdBuilder::text(14, 120, 96, "（小写）¥106.00");
}

TEST(OfdSourcesTest, EachSourceFillsOnlyWhatTheEarlierOnesLeftEmpty) {
  TempDir dir;
  OfdBuilder b;
  b.page = invoicePage() + OfdBuilder::text(20, 20, 40, "标签购买方有限公司") + OfdBuilder::text(21, 20, 200, "99999999");
  b.extra = {
      {"Doc_0/Attachs/Attachments.xml",
       R"(<ofd:Attachments xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Attachment ID="5" Name="invoice" Format="xml"><ofd:FileLoc>invoice.xml</ofd:FileLoc></ofd:Attachment></ofd:Attachments>)"},
      {"Doc_0/Attachs/invoice.xml",
       "<EInvoice><TaxSupervisionInfo><InvoiceNumber>11111111111111111111</InvoiceNumber></TaxSupervisionInfo>"
       "<SellerInformation><SellerName>附件销售方有限公司</SellerName></SellerInformation></EInvoice>"},
      {"Doc_0/Tags/CustomTags.xml",
       R"(<ofd:CustomTags xmlns:ofd="http://www.ofdspec.org/2016"><ofd:CustomTag><ofd:FileLoc>Tag.xml</ofd:FileLoc></ofd:CustomTag></ofd:CustomTags>)"},
      {"Doc_0/Tags/Tag.xml",
       R"(<root xmlns:ofd="x"><InvoiceNo><ofd:ObjectRef PageRef="1">21</ofd:ObjectRef></InvoiceNo><Buyer><BuyerName><ofd:ObjectRef PageRef="1">20</ofd:ObjectRef></BuyerName></Buyer></root>)"},
  };
  const InvoiceData d = ParseFile(b.write(dir).string());
  EXPECT_EQ(d.ParseError, "");
  EXPECT_EQ(d.ParseMethod, "ofd-xml+tags+text");
  EXPECT_EQ(d.InvoiceNumber, "11111111111111111111");  // the XML's, not the tag's 99999999 or the page's
  EXPECT_EQ(d.SellerName, "附件销售方有限公司");
  EXPECT_EQ(d.BuyerName, "标签购买方有限公司");
  EXPECT_EQ(d.InvoiceDate, "2024-03-05");  // only the page text has it
  EXPECT_EQ(d.TotalAmount, 106.0);
}

// A PNG header declaring a picture far beyond the pixel limit, followed by nothing.
std::string hugePngHeader() {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\0\0\0\x0dIHDR", 8);
  png += std::string("\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 13);  // 100000 × 100000, RGB
  png += std::string("\0\0\0\0", 4);
  return png;
}

TEST(OfdSourcesTest, DamagedAndHostilePackages) {
  const std::string kOfdXml =
      R"(<ofd:OFD xmlns:ofd="http://www.ofdspec.org/2016"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>)";
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<a>";
  for (int i = 0; i < 100000; ++i) nested += "</a>";
  const struct Case {
    const char* name;
    std::function<void(OfdBuilder&)> setUp;
    const char* method;
    const char* error;
  } cases[] = {
      {"a package whose tag file is not XML is read from its page text",
       [](OfdBuilder& b) {
         b.page = invoicePage();
         b.extra = {{"Doc_0/Tags/CustomTags.xml",
                     R"(<ofd:CustomTags xmlns:ofd="x"><ofd:CustomTag><ofd:FileLoc>Tag.xml</ofd:FileLoc></ofd:CustomTag></ofd:CustomTags>)"},
                    {"Doc_0/Tags/Tag.xml", "<root><InvoiceNo><ofd:ObjectRef PageRef=\"1\">11</ofd:ObjectRef></root>"}};
       },
       "ofd-text", ""},
      {"a missing OFD.xml",
       [](OfdBuilder& b) { b.docRoot = ""; },
       "none", "读取 OFD 文件失败: 缺少 OFD.xml"},
      {"a document root that climbs out of the package",
       [](OfdBuilder& b) {
         b.docRoot = "../../Doc_0/Document.xml";
         b.extra = {{"../../Doc_0/Document.xml", "<x/>"}};
       },
       "none", "读取 OFD 文件失败: OFD.xml 未指明文档"},
      {"a page reached only through a name that climbs out",
       [](OfdBuilder& b) {
         b.document =
             R"(<ofd:Document xmlns:ofd="x"><ofd:Pages><ofd:Page ID="1" BaseLoc="../../../Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>)";
         b.page = invoicePage();
       },
       "none", "OFD 文件未识别到发票信息"},
      {"entity expansion in a DTD",
       [](OfdBuilder& b) {
         b.document =
             "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><d>&c;</d>";
       },
       "none", "读取 OFD 文件失败: Doc_0/Document.xml: XML 不允许包含 DTD"},
      {"a page nested too deeply",
       [&nested](OfdBuilder& b) { b.page = nested; },
       "none", "OFD 文件未识别到发票信息"},
      {"a ZIP bomb: a page that unpacks to 70 MB",
       [](OfdBuilder& b) { b.page = invoicePage() + std::string(70u << 20, ' '); },
       "none", "读取 OFD 文件失败: OFD 文件解压后超过 64 MB"},
      {"an image declaring 10 gigapixels is passed over",
       [](OfdBuilder& b) {
         b.page = invoicePage() + R"(<ofd:ImageObject ID="30" Boundary="5 5 20 20" CTM="20 0 0 20 0 0" ResourceID="9"/>)";
         b.extra = {{"Doc_0/Res/picture.png", hugePngHeader()}};
       },
       "ofd-text", ""},
      {"a page without an invoice on it",
       [](OfdBuilder& b) { b.page = OfdBuilder::text(10, 20, 20, "Meeting notes, page 1"); },
       "none", "OFD 文件未识别到发票信息"},
      {"a requirements note with party-like names, a number label and figures, but no invoice",
       [](OfdBuilder& b) {
         b.page = OfdBuilder::text(10, 60, 10, "发票管理需求说明") + OfdBuilder::text(11, 20, 30, "购买方") +
                  OfdBuilder::text(12, 20, 40, "名称：示例科技有限公司") + OfdBuilder::text(13, 130, 40, "名称：样例软件有限公司") +
                  OfdBuilder::text(14, 20, 60, "发票号码：") + OfdBuilder::text(15, 50, 60, "见附表") +
                  OfdBuilder::text(16, 20, 80, "（小写）¥1200.00") + OfdBuilder::text(17, 20, 90, "张伟");
       },
       "none", "OFD 文件未识别到发票信息"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    OfdBuilder b;
    c.setUp(b);
    const fs::path file = b.write(dir);
    const InvoiceData d = ParseFile(file.string());
    EXPECT_EQ(d.ParseMethod, c.method);
    EXPECT_EQ(d.ParseError, c.error);
    if (std::string(c.method) == "ofd-text") {
      EXPECT_EQ(d.InvoiceNumber, "12345678");
    }
    if (std::string(c.method) == "none") {
      EXPECT_TRUE(hasNoInvoiceFields(d));  // nothing made up from a page that is no invoice
      EXPECT_EQ(d.BuyerTaxID + d.SellerTaxID, "");
    }
    // Nothing of the package is ever written anywhere.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "Doc_0"));
  }

  TempDir dir;
  writeFile(dir / "not-a-zip.ofd", kOfdXml);
  EXPECT_EQ(ParseFile((dir / "not-a-zip.ofd").string()).ParseError,
            "读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包");
}

// Elements and attributes of an SVG document that could make it more than a picture.
void expectOnlyDrawing(const pugi::xml_document& svg) {
  for (const pugi::xml_node& n : xml::elements(svg, "script")) ADD_FAILURE() << "script element " << n.path();
  for (const char* banned : {"foreignObject", "iframe", "use", "a", "style"}) {
    EXPECT_TRUE(xml::elements(svg, banned).empty()) << banned;
  }
  std::vector<pugi::xml_node> stack{svg.document_element()};
  while (!stack.empty()) {
    const pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      const std::string name = a.name();
      EXPECT_FALSE(name.starts_with("on")) << name;
      if (name == "href" || name == "xlink:href") {
        EXPECT_TRUE(std::string_view(a.value()).starts_with("data:image/png;base64,") ||
                    std::string_view(a.value()).starts_with("data:image/jpeg;base64,"))
            << a.value();
      }
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element) stack.push_back(c);
    }
  }
}

TEST(OfdSvgTest, EveryRealSampleDrawsAsWellFormedSvg) {
  for (const auto& file : realOfds()) {
    const std::string name = file.stem().string();
    SCOPED_TRACE(name);
    const auto svg = renderOFDPageSvg(file);
    ASSERT_TRUE(svg) << svg.error().message;
    auto doc = xml::parse(*svg);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(std::string((*doc)->document_element().name()), "svg");
    expectOnlyDrawing(**doc);
    EXPECT_FALSE(xml::elements(**doc, "text").empty());
    EXPECT_FALSE(xml::elements(**doc, "path").empty());
    // The invoice number is drawn as text.
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    std::string shown;
    for (const auto& t : xml::elements(**doc, "tspan")) shown += t.text().get();
    EXPECT_NE(shown.find(want["invoiceNumber"].get<std::string>()), std::string::npos);
  }
  // A PNG QR code travels inside the drawing.
  const auto svg = renderOFDPageSvg(kOfdDir / "ofdrw_shudian_2024.ofd");
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

TEST(OfdSvgTest, NothingFromTheFileBecomesMarkup) {
  TempDir dir;
  OfdBuilder b;
  b.page =
      OfdBuilder::text(10, 10, 10, "&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;'") +
      R"(<ofd:TextObject ID="11" Boundary="10 20 80 6" Font="2" Size="3"><ofd:TextCode X="0" Y="4">控制&#x1;字符</ofd:TextCode></ofd:TextObject>)"
      R"(<ofd:PathObject ID="12" Boundary="0 0 10 10"><ofd:AbbreviatedData>M 0 0 L 5 5 "/&gt;&lt;script&gt;x&lt;/script&gt; L 1 onload=1 C</ofd:AbbreviatedData></ofd:PathObject>)"
      R"(<ofd:ImageObject ID="13" Boundary="5 5 20 20" CTM="20 0 0 20 0 0" ResourceID="9"/>)"
      R"(<ofd:ImageObject ID="14" Boundary="5 5 20 20" CTM="20 0 0 20 0 0" ResourceID="8"/>)";
  b.extra = {
      {"Doc_0/DocumentRes.xml",
       R"x(<ofd:Res xmlns:ofd="x"><ofd:Fonts><ofd:Font ID="2" FontName="x' onload='alert(1)"/></ofd:Fonts><ofd:MultiMedias><ofd:MultiMedia ID="8"><ofd:MediaFile>/Doc_0/Res/page.svg</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>)x"},
      {"Doc_0/Res/picture.png", hugePngHeader()},
      {"Doc_0/Res/page.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
  };
  b.document =
      R"(<ofd:Document xmlns:ofd="x"><ofd:CommonData><ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>)";
  const auto svg = renderOFDPageSvg(b.write(dir));
  ASSERT_TRUE(svg) << svg.error().message;
  auto doc = xml::parse(*svg);
  ASSERT_TRUE(doc) << doc.error().message << "\n" << *svg;
  expectOnlyDrawing(**doc);
  // The text is drawn as the text it is; the control character became U+FFFD.
  std::string shown;
  for (const auto& t : xml::elements(**doc, "tspan")) shown += t.text().get();
  EXPECT_NE(shown.find("<script>alert(1)</script>&\"'"), std::string::npos);
  EXPECT_NE(shown.find("控制\xEF\xBF\xBD字符"), std::string::npos);
  // The path keeps its commands and numbers only; neither image is embedded (one is too
  // large, the other no PNG or JPEG).
  EXPECT_NE(svg->find("d=\"M 0 0 L 5 5"), std::string::npos);
  EXPECT_TRUE(xml::elements(**doc, "image").empty());
}

}  // namespace
}  // namespace ivbk::parser
