// OFD invoices: the real samples beside what a person reads on them, the order of the four
// sources, damaged and hostile packages, and the SVG drawing of page 1.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "common/json.h"
#include "parser/amount.h"
#include "parser/image.h"
#include "parser/image_codecs.h"
#include "parser/ofd/ofd.h"
#include "parser/ofd/seal.h"
#include "parser/parser.h"
#include "parser/pdfium.h"
#include "parser/pdfwrite.h"
#include "parser/qrdecode.h"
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
  std::string signatures;  // the signature list OFD.xml names, if any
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
                        docRoot + "</ofd:DocRoot>" +
                        (signatures.empty() ? "" : "<ofd:Signatures>" + signatures + "</ofd:Signatures>") +
                        "</ofd:DocBody></ofd:OFD>"});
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
    const auto drawing = renderOFDPageSvg(file);
    ASSERT_TRUE(drawing) << drawing.error().message;
    EXPECT_TRUE(drawing->skipped.empty()) << drawing->skipped.front();
    const std::string& svg = drawing->bytes;
    auto doc = xml::parse(svg);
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
  const auto drawing = renderOFDPageSvg(b.write(dir));
  ASSERT_TRUE(drawing) << drawing.error().message;
  const std::string& svg = drawing->bytes;
  auto doc = xml::parse(svg);
  ASSERT_TRUE(doc) << doc.error().message << "\n" << svg;
  expectOnlyDrawing(**doc);
  // The text is drawn as the text it is; the control character became U+FFFD.
  std::string shown;
  for (const auto& t : xml::elements(**doc, "tspan")) shown += t.text().get();
  EXPECT_NE(shown.find("<script>alert(1)</script>&\"'"), std::string::npos);
  EXPECT_NE(shown.find("控制\xEF\xBF\xBD字符"), std::string::npos);
  // The path keeps its commands and numbers only; neither image is embedded (one is too
  // large, the other no picture).
  EXPECT_NE(svg.find("d=\"M 0 0 L 5 5"), std::string::npos);
  EXPECT_TRUE(xml::elements(**doc, "image").empty());
}

using ofd::Box;
using ofd::Document;
using ofd::PageObject;

// A DER element.
std::string der(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    out += '\x83';
    out += static_cast<char>(n >> 16);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}

// A signed value shaped as issuers write it: the seal's picture (type, data, 30 × 20 mm)
// inside the seal information, the seal and the part that is signed.
std::string signedValue(const std::string& type, const std::string& data) {
  const std::string picture = der(0x30, der(0x16, type) + der(0x04, data) + der(0x02, "\x1e") + der(0x02, "\x14"));
  const std::string info =
      der(0x30, der(0x30, der(0x16, "ES") + der(0x02, "\x04")) + der(0x16, "1") + der(0x30, der(0x02, "\x03")) + picture);
  const std::string toSign = der(0x30, der(0x02, "\x04") + der(0x30, info + der(0x04, "certificate")));
  return der(0x30, toSign + der(0x03, std::string("\0signature", 10)));
}

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The QR payloads read from the pictures an SVG embeds.
std::vector<std::string> qrCodesIn(const pugi::xml_document& svg) {
  std::vector<std::string> out;
  for (const auto& img : xml::elements(svg, "image")) {
    const std::string href = img.attribute("href").value();
    const std::string text = href.substr(href.find(',') + 1);
    std::vector<uint8_t> bytes(text.size());
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    if (n <= 0) continue;
    bytes.resize(static_cast<size_t>(n));  // padding leaves up to two zero bytes, which no decoder minds
    auto image = decodeImage(bytes);
    if (!image) continue;
    if (auto qr = decodeQRFromImage(*image)) out.push_back(*qr);
  }
  return out;
}

// A page of a PDF drawn to pixels at a given number of pixels per millimetre, white behind,
// as a printer or viewer shows it.
class DrawnPdf {
 public:
  DrawnPdf(const std::string& pdf, int page, double pxPerMm) {
    auto lease = (*getPdfiumPool())->acquire();
    const pdfium::Api& api = lease->api();
    auto doc = openPdfDocument(*lease, {pdf.begin(), pdf.end()});
    if (!doc) return;
    pages_ = api.FPDF_GetPageCount(doc->get());
    const PdfPage p(api, api.FPDF_LoadPage(doc->get(), page));
    if (!p) return;
    widthMm_ = api.FPDF_GetPageWidthF(p.get()) / kPointsPerMm;
    heightMm_ = api.FPDF_GetPageHeightF(p.get()) / kPointsPerMm;
    w_ = static_cast<int>(std::lround(widthMm_ * pxPerMm));
    h_ = static_cast<int>(std::lround(heightMm_ * pxPerMm));
    scale_ = pxPerMm;
    px_.assign(static_cast<size_t>(w_) * h_ * 4, 0);
    const PdfBitmap bmp(api, api.FPDFBitmap_CreateEx(w_, h_, pdfium::FPDFBitmap_BGRx, px_.data(), w_ * 4));
    api.FPDFBitmap_FillRect(bmp.get(), 0, 0, w_, h_, 0xFFFFFFFF);
    api.FPDF_RenderPageBitmap(bmp.get(), p.get(), 0, 0, w_, h_, 0, pdfium::FPDF_ANNOT);
    if (auto text = extractPageOneText(*lease, *doc)) {
      for (const auto& item : text->items) text_ += item.str;
    }
  }
  int pages() const { return pages_; }
  double widthMm() const { return widthMm_; }
  double heightMm() const { return heightMm_; }
  int width() const { return w_; }
  int height() const { return h_; }
  // Page 1's text as the engine reads it back.
  const std::string& text() const { return text_; }
  // r, g, b of the pixel at (x, y), rows from the top.
  std::array<int, 3> at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * w_ + x) * 4;
    return {px_[i + 2], px_[i + 1], px_[i]};
  }
  // The pixels inside a box of the page (millimetres from the top left) that pass test.
  size_t count(const Box& box, const std::function<bool(int, int, int)>& test) const {
    size_t n = 0;
    for (int y = std::max(0, static_cast<int>(box.y * scale_)); y < std::min(h_, static_cast<int>((box.y + box.h) * scale_)); ++y) {
      for (int x = std::max(0, static_cast<int>(box.x * scale_)); x < std::min(w_, static_cast<int>((box.x + box.w) * scale_)); ++x) {
        const auto [r, g, b] = at(x, y);
        if (test(r, g, b)) ++n;
      }
    }
    return n;
  }
  // The box as a grey image, for the QR decoder.
  ImagePtr grey(const Box& box) const {
    const int x0 = std::max(0, static_cast<int>(box.x * scale_)), y0 = std::max(0, static_cast<int>(box.y * scale_));
    const int x1 = std::min(w_, static_cast<int>((box.x + box.w) * scale_)), y1 = std::min(h_, static_cast<int>((box.y + box.h) * scale_));
    auto image = std::make_shared<Image>(PixelFormat::Gray8, Rect{0, 0, std::max(1, x1 - x0), std::max(1, y1 - y0)});
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const auto [r, g, b] = at(x, y);
        image->row(y - y0)[x - x0] = greyOf(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
      }
    }
    return image;
  }
  ImagePtr grey() const { return grey(Box{0, 0, widthMm_, heightMm_}); }

 private:
  int pages_ = 0, w_ = 0, h_ = 0;
  double widthMm_ = 0, heightMm_ = 0, scale_ = 1;
  std::vector<unsigned char> px_;
  std::string text_;
};

bool isRed(int r, int g, int b) { return r > 180 && g < 110 && b < 110; }
bool isInk(int r, int g, int b) { return r + g + b < 3 * 160; }

// The real samples: the QR code each carries (an older e-invoice's as JBIG2) and the box its
// signature stamps the seal into on page 1.
struct DrawnSample {
  std::string name;
  std::string qr;
  std::optional<Box> seal;
};

TEST(OfdDrawingTest, RealSamplesShowTheirQrCodeAndSealInThePreviewAndThePdf) {
  const std::vector<DrawnSample> samples = {
      {"easyofd_zhuanpiao_guizhou_00008006",
       "01,20,052002100113,00008006,24519.05,20220505,18001801513030862041,88CD,", Box{90, 8, 30, 20}},
      {"fapiaoprint_shudian_zhuanpiao_jiangsu_2024", "01,31,,24322000000489101796,20000.00,20241205,,BBBB", {}},
      {"ofdrw_1_ofd_ptfp_2020", "01,10,033002000211,83089647,510.68,20200723,16197833567414507415,0941,",
       Box{90, 8, 30, 20}},
      {"ofdrw_baiwang_test_2020", "01,10,011002680026,71500013,9709.00,20200220,03272875819686271285,1818,",
       Box{90, 9, 30, 20}},
      {"ofdrw_nuonuo_xbrl_2022", "", Box{87, 4, 34, 26}},
      {"ofdrw_shudian_2024", "01,31,,24112000000048542163,4449.00,20240528,,B2B6", {}},
      {"ofdrw_test_5pages_2020", "01,10,050001700111,12235358,10000.00,20200805,16630282980991510014,7257",
       Box{90, 8, 30, 20}},
      {"ofdrw_test_sample_2020", "01,10,050001700111,99999951,300.00,20201010,14754822929856772523,E400,",
       Box{90, 8, 30, 20}},
      {"ofdrw_wuhan_metro_redacted", "", {}},
  };
  ASSERT_EQ(samples.size(), realOfds().size());
  for (const auto& s : samples) {
    SCOPED_TRACE(s.name);
    const fs::path file = kOfdDir / (s.name + ".ofd");
    const auto drawing = renderOFDPageSvg(file);
    ASSERT_TRUE(drawing) << drawing.error().message;
    auto svg = xml::parse(drawing->bytes);
    ASSERT_TRUE(svg);
    const auto codes = qrCodesIn(**svg);
    if (s.qr.empty()) {
      EXPECT_TRUE(codes.empty());
    } else {
      EXPECT_NE(std::find(codes.begin(), codes.end(), s.qr), codes.end());
    }

    // The seal: red shapes or text inside the stamp's box, drawn after everything else.
    auto doc = Document::open(*ofd::Package::openFile(file));
    ASSERT_TRUE(doc);
    auto page = doc->loadPage(0);
    ASSERT_TRUE(page);
    // The seal is stamped on top of everything, held inside its box.
    if (s.seal) {
      const PageObject& last = page->objects.back();
      ASSERT_FALSE(last.clips.empty());
      EXPECT_NEAR(last.clips.front().m.e, s.seal->x, 0.01);
      EXPECT_NEAR(last.clips.front().m.f, s.seal->y, 0.01);
      EXPECT_NE(drawing->bytes.find("rgb(255,0,0)"), std::string::npos);
    }

    // The PDF: every page at its physical size; drawn to pixels, page 1 shows the QR code
    // recognition reads and the seal's red inside its stamp box, and its text reads back.
    const auto pdf = renderOFDPdf(file);
    ASSERT_TRUE(pdf) << pdf.error().message;
    EXPECT_TRUE(pdf->skipped.empty()) << pdf->skipped.front();
    const DrawnPdf drawn(pdf->bytes, 0, 6);
    EXPECT_EQ(drawn.pages(), static_cast<int>(doc->pages().size()));
    EXPECT_NEAR(drawn.widthMm(), page->area.w, 0.01);
    EXPECT_NEAR(drawn.heightMm(), page->area.h, 0.01);
    if (!s.qr.empty()) {
      const auto qr = decodeQRFromImage(drawn.grey());
      ASSERT_TRUE(qr) << qr.error().message;
      EXPECT_EQ(*qr, s.qr);
      EXPECT_EQ(*qr, ParseFile(file.string()).QrRawText);
    }
    if (s.seal) {
      const double boxPixels = s.seal->w * s.seal->h * 36;
      EXPECT_GT(drawn.count(*s.seal, isRed), boxPixels / 20);
    }
    const Json want = readJson(fs::path(file).replace_extension(".json"));
    EXPECT_NE(drawn.text().find(want["invoiceNumber"].get<std::string>()), std::string::npos) << drawn.text();
  }
}

// The issuer's own PDF of the same invoice (made from the OFD by its issuer's converter,
// with its text alone: no lines, QR code or seal) drawn at the same size: what it shows, our
// drawing shows in the same place. Text is compared in 1 mm cells, a cell's neighbours
// allowed for, as the two files set the text in different fonts.
TEST(OfdDrawingTest, PdfAgreesWithTheIssuersPdfOfTheSameInvoice) {
  const std::string name = "easyofd_zhuanpiao_guizhou_00008006";
  const auto ours = renderOFDPdf(kOfdDir / (name + ".ofd"));
  ASSERT_TRUE(ours) << ours.error().message;
  const DrawnPdf drawn(ours->bytes, 0, 4);
  const DrawnPdf issuers(readBytes(kOfdDir / (name + ".pdf")), 0, 4 * drawn.widthMm() / 583.33);
  ASSERT_EQ(issuers.width(), drawn.width());
  ASSERT_EQ(issuers.height(), drawn.height());
  auto cells = [](const DrawnPdf& d) {
    std::vector<std::vector<bool>> ink(static_cast<size_t>(d.height() / 4), std::vector<bool>(static_cast<size_t>(d.width() / 4)));
    for (int y = 0; y < d.height() / 4 * 4; ++y) {
      for (int x = 0; x < d.width() / 4 * 4; ++x) {
        const auto [r, g, b] = d.at(x, y);
        if (isInk(r, g, b)) ink[y / 4][x / 4] = true;
      }
    }
    return ink;
  };
  const auto theirs = cells(issuers), mine = cells(drawn);
  size_t inked = 0, matched = 0;
  for (size_t y = 0; y < theirs.size(); ++y) {
    for (size_t x = 0; x < theirs[y].size(); ++x) {
      if (!theirs[y][x]) continue;
      ++inked;
      bool near = false;
      for (size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, mine.size() - 1) && !near; ++ny) {
        for (size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, mine[ny].size() - 1) && !near; ++nx) near = mine[ny][nx];
      }
      if (near) ++matched;
    }
  }
  ASSERT_GT(inked, 2000u);
  const double agreement = static_cast<double>(matched) / static_cast<double>(inked);
  RecordProperty("agreement", std::to_string(agreement));
  // Measured: 97.9 % of the issuer's inked cells are inked in ours (font shapes differ).
  EXPECT_GT(agreement, 0.95) << agreement;
}

// A shape drawn only inside its clip: a red square clipped to a ring (two circles of arcs,
// the inside by the even-odd rule) shows the ring and neither the square's corners nor the
// ring's hole. A seal picture keeps its transparency: the text under it still shows.
TEST(OfdDrawingTest, ClipsAndTransparencyShapeWhatThePdfShows) {
  // A red frame on a clear ground, 60 × 40 pixels.
  Image frame(PixelFormat::Rgba8, Rect{0, 0, 60, 40});
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      const bool edge = x < 4 || x >= 56 || y < 4 || y >= 36;
      uint8_t* p = frame.row(y) + 4 * x;
      p[0] = edge ? 255 : 0, p[1] = p[2] = 0, p[3] = edge ? 255 : 0;  // premultiplied, as images hold it
    }
  }
  const auto png = codecs::encodePng(frame);
  ASSERT_TRUE(png);
  TempDir dir;
  OfdBuilder b;
  b.signatures = "Doc_0/Signs/Signatures.xml";
  b.page = invoicePage() +
           R"(<ofd:PathObject ID="40" Boundary="60 40 40 40" Fill="true" Stroke="false"><ofd:FillColor Value="255 0 0"/>)"
           R"(<ofd:Clips><ofd:Clip><ofd:Area><ofd:Path Boundary="0 0 40 40" Rule="Even-Odd"><ofd:AbbreviatedData>)"
           R"(M 0 20 A 20 20 0 1 1 40 20 A 20 20 0 1 1 0 20 C M 10 20 A 10 10 0 1 1 30 20 A 10 10 0 1 1 10 20 C)"
           R"(</ofd:AbbreviatedData></ofd:Path></ofd:Area></ofd:Clip></ofd:Clips>)"
           R"(<ofd:AbbreviatedData>M 0 0 L 40 0 L 40 40 L 0 40 C</ofd:AbbreviatedData></ofd:PathObject>)";
  b.extra = {
      {"Doc_0/Signs/Signatures.xml",
       R"(<ofd:Signatures xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Signature ID="1" BaseLoc="Sign_1/Signature.xml"/></ofd:Signatures>)"},
      {"Doc_0/Signs/Sign_1/Signature.xml",
       R"(<ofd:Signature xmlns:ofd="http://www.ofdspec.org/2016"><ofd:SignedInfo><ofd:StampAnnot ID="1" PageRef="1" Boundary="145 0 40 20"/></ofd:SignedInfo><ofd:SignedValue>Value.dat</ofd:SignedValue></ofd:Signature>)"},
      {"Doc_0/Signs/Sign_1/Value.dat", signedValue("png", *png)},
  };
  const auto pdf = renderOFDPdf(b.write(dir));
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_TRUE(pdf->skipped.empty()) << pdf->skipped.front();
  const DrawnPdf drawn(pdf->bytes, 0, 6);
  auto red = [&](double x, double y) { return drawn.count(Box{x - 1, y - 1, 2, 2}, isRed) > 0; };
  EXPECT_TRUE(red(65, 60));    // the ring, left
  EXPECT_TRUE(red(80, 45));    // the ring, top
  EXPECT_FALSE(red(80, 60));   // the hole
  EXPECT_FALSE(red(62, 42));   // the square's corner
  // The seal's frame is red; inside it the invoice's number and code still show in black.
  EXPECT_TRUE(red(146, 10));
  auto black = [](int r, int g, int b) { return r < 90 && g < 90 && b < 90; };
  EXPECT_GT(drawn.count(Box{150, 3, 30, 14}, black), 200u);
  EXPECT_LT(drawn.count(Box{150, 3, 30, 14}, black), 30u * 14 * 36 / 3);
  EXPECT_NE(drawn.text().find("12345678"), std::string::npos);
}

TEST(OfdDrawingTest, DamagedPiecesAreLeftOutAndTheRestDrawn) {
  TempDir dir;
  std::string qrPng, jbig2;
  {
    auto pkg = ofd::Package::openFile(kOfdDir / "ofdrw_shudian_2024.ofd");
    ASSERT_TRUE(pkg);
    qrPng = **pkg->read("Doc_0/Res/image_6920.png");
    pkg = ofd::Package::openFile(kOfdDir / "ofdrw_1_ofd_ptfp_2020.ofd");
    ASSERT_TRUE(pkg);
    jbig2 = **pkg->read("Doc_0/Res/image_78.jb2");
  }
  auto signature = [](int id, const std::string& box) {
    return fmt::format(
        R"(<ofd:Signature xmlns:ofd="http://www.ofdspec.org/2016" ID="{0}"><ofd:SignedInfo><ofd:StampAnnot ID="1" PageRef="1" Boundary="{1}"/></ofd:SignedInfo><ofd:SignedValue>Value_{0}.dat</ofd:SignedValue></ofd:Signature>)",
        id, box);
  };
  OfdBuilder b;
  b.signatures = "Doc_0/Signs/Signatures.xml";
  b.page = invoicePage() +
           R"(<ofd:ImageObject ID="30" Boundary="5 5 20 20" CTM="20 0 0 20 0 0" ResourceID="9"/>)"
           R"(<ofd:ImageObject ID="31" Boundary="5 30 20 20" CTM="20 0 0 20 0 0" ResourceID="8"/>)";
  b.extra = {
      {"Doc_0/DocumentRes.xml",
       R"(<ofd:Res xmlns:ofd="x" BaseLoc="Res"><ofd:MultiMedias><ofd:MultiMedia ID="8" Format="GBIG2"><ofd:MediaFile>cut.jb2</ofd:MediaFile></ofd:MultiMedia></ofd:MultiMedias></ofd:Res>)"},
      {"Doc_0/Res/picture.png", qrPng},
      {"Doc_0/Res/cut.jb2", jbig2.substr(0, jbig2.size() / 2)},
      {"Doc_0/Signs/Signatures.xml",
       R"(<ofd:Signatures xmlns:ofd="http://www.ofdspec.org/2016"><ofd:Signature ID="1" BaseLoc="Sign_1/Signature.xml"/><ofd:Signature ID="2" BaseLoc="/Doc_0/Signs/Sign_2/Signature.xml"/><ofd:Signature ID="3" BaseLoc="Sign_3/Signature.xml"/></ofd:Signatures>)"},
      {"Doc_0/Signs/Sign_1/Signature.xml", signature(1, "90 8 30 20")},
      {"Doc_0/Signs/Sign_1/Value_1.dat", "this is not DER"},
      {"Doc_0/Signs/Sign_2/Signature.xml", signature(2, "150 30 30 20")},
      {"Doc_0/Signs/Sign_2/Value_2.dat", signedValue("png", "not a picture")},
      {"Doc_0/Signs/Sign_3/Signature.xml", signature(3, "150 60 30 20")},
      {"Doc_0/Signs/Sign_3/Value_3.dat", signedValue("png", qrPng)},
  };
  b.document =
      R"(<ofd:Document xmlns:ofd="x"><ofd:CommonData><ofd:PageArea><ofd:PhysicalBox>0 0 210 140</ofd:PhysicalBox></ofd:PageArea><ofd:PublicRes>PublicRes.xml</ofd:PublicRes><ofd:DocumentRes>DocumentRes.xml</ofd:DocumentRes></ofd:CommonData><ofd:Pages><ofd:Page ID="1" BaseLoc="Pages/Page_0/Content.xml"/></ofd:Pages></ofd:Document>)";
  const fs::path file = b.write(dir);

  const auto drawing = renderOFDPageSvg(file);
  ASSERT_TRUE(drawing) << drawing.error().message;
  EXPECT_EQ(drawing->skipped, std::vector<std::string>{"签章 1: 签章数据不是有效的 DER 编码"});
  auto svg = xml::parse(drawing->bytes);
  ASSERT_TRUE(svg);
  expectOnlyDrawing(**svg);
  // The page's QR picture and the readable seal are drawn; the cut JBIG2 stream and the seal
  // whose picture is none are not.
  const auto images = xml::elements(**svg, "image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(std::string(images[1].attribute("transform").value()), "matrix(30 0 0 20 150 60)");
  EXPECT_EQ(qrCodesIn(**svg).size(), 2u);
  std::string shown;
  for (const auto& t : xml::elements(**svg, "tspan")) shown += t.text().get();
  EXPECT_NE(shown.find("12345678"), std::string::npos);
  // Recognition is untouched by the damage: the page's QR code gives the number.
  EXPECT_EQ(ParseFile(file.string()).InvoiceNumber, "24112000000048542163");

  // The PDF leaves out the same pieces, says which, and draws the rest.
  const auto pdf = renderOFDPdf(file);
  ASSERT_TRUE(pdf) << pdf.error().message;
  ASSERT_EQ(pdf->skipped.size(), 3u);
  EXPECT_EQ(pdf->skipped[0], "签章 1: 签章数据不是有效的 DER 编码");
  EXPECT_TRUE(pdf->skipped[1].starts_with("第 1 页 图片 31: JBIG2 数据有误")) << pdf->skipped[1];
  EXPECT_TRUE(pdf->skipped[2].starts_with("第 1 页 图片: ")) << pdf->skipped[2];
  const DrawnPdf drawn(pdf->bytes, 0, 6);
  EXPECT_NE(drawn.text().find("12345678"), std::string::npos);
  EXPECT_EQ(decodeQRFromImage(drawn.grey(Box{0, 0, 30, 30})).value_or(""), "01,31,,24112000000048542163,4449.00,20240528,,B2B6");
  EXPECT_EQ(decodeQRFromImage(drawn.grey(Box{145, 55, 40, 30})).value_or(""), "01,31,,24112000000048542163,4449.00,20240528,,B2B6");
  EXPECT_EQ(drawn.count(Box{5, 30, 20, 20}, isInk), 0u);   // the cut JBIG2 stream
  EXPECT_EQ(drawn.count(Box{150, 30, 30, 20}, isInk), 0u);  // the seal whose picture is none
}

TEST(OfdDrawingTest, SealPicturesAreFoundInEitherStructureOrRefused) {
  using ofd::readSealPicture;
  auto read = [](const std::string& der) {
    return readSealPicture({reinterpret_cast<const uint8_t*>(der.data()), der.size()});
  };
  const auto pic = read(signedValue("PNG", "pixels"));
  ASSERT_TRUE(pic) << pic.error().message;
  EXPECT_EQ(pic->type, "png");
  EXPECT_EQ(pic->data, "pixels");
  EXPECT_EQ(pic->widthMm, 30);
  EXPECT_EQ(pic->heightMm, 20);
  // A seal on its own (the older structure's seal file) holds the picture one level up.
  const std::string seal = der(0x30, der(0x30, der(0x16, "ES")) + der(0x16, "1") + der(0x30, "") +
                                         der(0x30, der(0x16, "gif") + der(0x04, "G") + der(0x02, "\x28") + der(0x02, "\x28")));
  ASSERT_TRUE(read(seal));
  EXPECT_EQ(read(seal)->type, "gif");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "签章数据为空"},
      {"not DER at all", "签章数据不是有效的 DER 编码"},
      {signedValue("png", "x").substr(0, 20), "签章数据不是有效的 DER 编码"},
      {der(0x30, der(0x02, "\x04")), "签章数据中没有印章图片"},
      {std::string("\x30\x80", 2) + der(0x02, "\x01") + std::string(2, '\0'), "签章数据不是有效的 DER 编码"},
  };
  for (const auto& [bytes, error] : refused) {
    EXPECT_EQ(read(bytes).error().message, error);
  }
}

TEST(OfdDrawingTest, PicturesBeyondThePixelLimitAreRefused) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // A JBIG2 file whose page declares 100000 × 100000 pixels, and a GIF of 65535 × 65535.
  const std::string jbig2 = std::string("\x97JB2\r\n\x1a\n\x01", 9) + be32(1) + be32(0) + std::string("\x30\x00\x01", 3) +
                            be32(19) + be32(100000) + be32(100000) + be32(0) + be32(0) + std::string(3, '\0');
  const std::string gif = std::string("GIF89a\xff\xff\xff\xff\x00\x00\x00", 13);
  for (const auto& [bytes, error] : std::vector<std::pair<std::string, std::string>>{
           {jbig2, "JBIG2 图片过大"}, {gif, "图片尺寸过大（65535 × 65535 像素，上限为 1 亿像素）"}}) {
    const auto image = decodeImage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message, error);
  }
}

}  // namespace
}  // namespace ivbk::parser
