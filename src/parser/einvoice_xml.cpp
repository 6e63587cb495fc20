/*
 * Reads e-invoice XML into InvoiceData. invoiceXmlKind tells the dialect from the root element.
 * readInvoiceXml runs that dialect's table of Source entries through a Filler, which only fills
 * fields still empty, so values already in the record stay. Tickets go to readTicketXbrl instead.
 * loadEInvoiceXml reads a size-capped file and accepts only fully digital invoices and tickets.
 * checkEInvoiceXmlFile judges a large file by its root name alone, and readEInvoiceXmlFields lists
 * every leaf as a labelled row.
 */
#include "parser/einvoice_xml.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <span>

#include "common/text.h"
#include "parser/amount.h"
#include "parser/pdftext.h"
#include "parser/qrtext.h"
#include "parser/ticket.h"
#include "platform/files.h"

namespace ivbk::parser {

namespace {

std::string textOf(const pugi::xml_node& root, std::string_view local) { return xml::text(xml::find(root, local)); }

// Strips commas and spaces and a leading yuan sign, then hands the rest to parseDecimal. For
// example, "¥1,234.50" becomes "1234.50".
std::optional<double> amountOf(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (c != ',' && c != ' ') t += c;
  }
  // A yuan sign in front, half- or full-width.
  for (std::string_view sign : {"¥", "￥"}) {
    if (std::string_view(t).starts_with(sign)) t.erase(0, sign.size());
  }
  return parseDecimal(t);
}

// Item names joined as the text layer joins them: a name repeated on the next row (a
// discount line) is given once.
std::string joinItems(const pugi::xml_node& root, std::string_view local) {
  std::vector<std::string> names;
  const auto found = xml::elements(root, local);
  for (const auto& n : found) {
    std::string name = cleanProjectName(xml::text(n));
    // Names are cleaned first, then empty ones are dropped and a name equal to the last one kept
    // is skipped. Only neighbours merge, so A, A, B, A gives "A | B | A".
    if (!name.empty() && (names.empty() || names.back() != name)) names.push_back(std::move(name));
  }
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += " | ";
    out += names[i];
  }
  return out;
}

// Wraps the record being filled. Each setter leaves a field that already holds a value untouched,
// and filled tells whether the XML added anything at all.
struct Filler {
  InvoiceData& r;
  bool filled = false;
  void text(std::string& field, std::string value) {
    if (field.empty() && !value.empty()) {
      field = std::move(value);
      filled = true;
    }
  }
  void date(std::string& field, const std::string& value) {
    const std::string d = normalizeInvoiceDate(value);
    // Only a normalised date of the form YYYY-MM-DD is stored. Anything else leaves the field
    // empty.
    if (d.size() == 10 && d[4] == '-' && d[7] == '-') text(field, d);
  }
  void amount(std::optional<double>& field, std::string_view value) {
    if (field) return;
    // An amount that fails to parse leaves the field absent rather than zero.
    if (auto v = amountOf(value)) {
      field = *v;
      filled = true;
    }
  }
};

// The type names the text layer gives the printed titles of fully digital invoices, and the
// type codes their QR codes carry, so that every form of one invoice reads alike.
void fullyDigitalType(const pugi::xml_node& root, Filler& f) {
  // The label comes from GeneralOrSpecialVAT, or from EInvoiceType when that is missing or empty.
  std::string label = xml::text(xml::child(xml::find(root, "GeneralOrSpecialVAT"), "LabelName"));
  if (label.empty()) label = xml::text(xml::child(xml::find(root, "EInvoiceType"), "LabelName"));
  if (label.empty()) return;
  // A label containing 专用 maps to the special VAT type with code 31, and one containing 普通 to the
  // ordinary type with code 32. Any other label is kept as it stands, with no code. A type already
  // in the record stays, because Filler never overwrites.
  if (label.find("专用") != std::string::npos) {
    f.text(f.r.InvoiceType, "增值税专用发票");
    f.text(f.r.InvoiceTypeCode, "31");
  } else if (label.find("普通") != std::string::npos) {
    f.text(f.r.InvoiceType, "增值税电子普通发票");
    f.text(f.r.InvoiceTypeCode, "32");
  } else {
    f.text(f.r.InvoiceType, label);
  }
}

// Where a dialect keeps one field: the element's text, or the fallback's when the element
// is missing or empty.
struct Source {
  // Read picks the setter and the member pointer. text is used for Text, Date and Items, amount
  // for Amount, and the other pointer is null.
  enum class Read { Text, Date, Amount, Items };
  Read read;
  std::string InvoiceData::*text;
  std::optional<double> InvoiceData::*amount;
  std::string_view element;
  std::string_view fallback;
};

using R = InvoiceData;
constexpr Source text(std::string R::*m, std::string_view element, std::string_view fallback = {}) {
  return {Source::Read::Text, m, nullptr, element, fallback};
}
constexpr Source date(std::string R::*m, std::string_view element, std::string_view fallback = {}) {
  return {Source::Read::Date, m, nullptr, element, fallback};
}
// Every element of that name, joined as the text layer joins item names.
constexpr Source items(std::string R::*m, std::string_view element) {
  return {Source::Read::Items, m, nullptr, element, {}};
}
constexpr Source amount(std::optional<double> R::*m, std::string_view element) {
  return {Source::Read::Amount, nullptr, m, element, {}};
}

// The number falls back to EIid and the date to RequestTime when the main element is missing or
// empty. The type is set afterwards by fullyDigitalType.
constexpr Source kFullyDigital[] = {
    text(&R::InvoiceNumber, "InvoiceNumber", "EIid"),
    date(&R::InvoiceDate, "IssueTime", "RequestTime"),
    text(&R::SellerName, "SellerName"),
    text(&R::SellerTaxID, "SellerIdNum"),
    text(&R::BuyerName, "BuyerName"),
    text(&R::BuyerTaxID, "BuyerIdNum"),
    amount(&R::TotalAmount, "TotalTax-includedAmount"),
    amount(&R::Amount, "TotalAmWithoutTax"),
    amount(&R::TaxAmount, "TotalTaxAm"),
    text(&R::TotalAmountWords, "TotalTax-includedAmountInChinese"),
    text(&R::Issuer, "Drawer"),
    items(&R::ProjectName, "ItemName"),
    text(&R::Remarks, "Remark"),
};

// This dialect has an invoice code besides the number, and no amount in words.
constexpr Source kOlder[] = {
    text(&R::InvoiceCode, "InvoiceCode"),
    text(&R::InvoiceNumber, "InvoiceNo"),
    date(&R::InvoiceDate, "IssueDate"),
    text(&R::SellerName, "SellerName"),
    text(&R::SellerTaxID, "SellerTaxID"),
    text(&R::BuyerName, "BuyerName"),
    text(&R::BuyerTaxID, "BuyerTaxID"),
    amount(&R::TotalAmount, "TaxInclusiveTotalAmount"),
    amount(&R::Amount, "TaxExclusiveTotalAmount"),
    amount(&R::TaxAmount, "TaxTotalAmount"),
    text(&R::Issuer, "InvoiceClerk"),
    items(&R::ProjectName, "Item"),
    text(&R::Remarks, "Note"),
};

// XBRL invoices carry their type as text, under the XBRL fact names.
constexpr Source kXbrl[] = {
    text(&R::InvoiceType, "TypeOfInvoice"),
    text(&R::InvoiceCode, "CodeOfInvoice"),
    text(&R::InvoiceNumber, "NumberOfInvoice"),
    date(&R::InvoiceDate, "DateOfIssue"),
    text(&R::SellerName, "NameOfSeller"),
    text(&R::SellerTaxID, "TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfSeller"),
    text(&R::BuyerName, "NameOfPurchaser"),
    text(&R::BuyerTaxID, "TaxpayerIdentificationNumberUnifiedSocialCreditCodeOfPurchaser"),
    amount(&R::TotalAmount, "TaxIncludedAmountInFigures"),
    amount(&R::Amount, "TotalAmountExcludingTax"),
    amount(&R::TaxAmount, "TotalTaxAmount"),
    text(&R::TotalAmountWords, "TaxIncludedAmountInWords"),
    text(&R::Issuer, "Issuer"),
    items(&R::ProjectName, "NameOfTaxableGoodsOrServices"),
    text(&R::Remarks, "Remarks"),
};

// The value lambda runs only in the cases that call it. Items reads every element of its name
// itself and never uses a fallback.
void readSources(const pugi::xml_node& root, std::span<const Source> sources, Filler& f) {
  for (const Source& s : sources) {
    auto value = [&] {
      std::string v = textOf(root, s.element);
      if (v.empty() && !s.fallback.empty()) v = textOf(root, s.fallback);
      return v;
    };
    switch (s.read) {
      case Source::Read::Text:
        f.text(f.r.*s.text, value());
        break;
      case Source::Read::Date:
        f.date(f.r.*s.text, value());
        break;
      case Source::Read::Amount:
        f.amount(f.r.*s.amount, value());
        break;
      case Source::Read::Items:
        f.text(f.r.*s.text, joinItems(root, s.element));
        break;
    }
  }
}

// The size is checked before reading when the file system reports it, and again on the bytes read.
// So a file whose size could not be read, or that grew meanwhile, is still capped.
Result<std::string> readSmallFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxInvoiceXmlBytes) return fail("文件过大");
  auto bytes = platform::readAllBytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() > kMaxInvoiceXmlBytes) return fail("文件过大");
  return std::string(bytes->begin(), bytes->end());
}

// Readable names of the elements of a fully digital invoice XML.
const std::map<std::string, std::string, std::less<>>& fieldLabels() {
  // Built on first use and shared. std::less<> lets a string_view be looked up without building a
  // string. Element names not listed are shown under their own name.
  static const std::map<std::string, std::string, std::less<>> labels = {
      {"EIid", "发票号码"},
      {"EInvoiceTag", "发票标签"},
      {"Version", "版本"},
      {"InIssuType", "是否蓝字发票"},
      {"EInvoiceType", "发票类型"},
      {"GeneralOrSpecialVAT", "增值税发票种类"},
      {"TaxpayerType", "纳税人类型"},
      {"IssuerType", "开票方类型"},
      {"TaxpayerCredit", "纳税人信用等级"},
      {"SellerIdNum", "销售方纳税人识别号"},
      {"SellerName", "销售方名称"},
      {"SellerAddr", "销售方地址"},
      {"SellerTelNum", "销售方电话"},
      {"SellerBankName", "销售方开户银行"},
      {"SellerBankAccNum", "销售方银行账号"},
      {"BuyerIdNum", "购买方纳税人识别号"},
      {"BuyerName", "购买方名称"},
      {"BuyerAddr", "购买方地址"},
      {"BuyerTelNum", "购买方电话"},
      {"BuyerBankName", "购买方开户银行"},
      {"BuyerBankAccNum", "购买方银行账号"},
      {"TotalAmWithoutTax", "合计金额"},
      {"TotalTaxAm", "合计税额"},
      {"TotalTax-includedAmount", "价税合计（小写）"},
      {"TotalTax-includedAmountInChinese", "价税合计（大写）"},
      {"Drawer", "开票人"},
      {"RequestTime", "开票时间"},
      {"ItemName", "项目名称"},
      {"SpecMod", "规格型号"},
      {"MeaUnits", "单位"},
      {"Quantity", "数量"},
      {"UnPrice", "单价"},
      {"Amount", "金额"},
      {"TaxRate", "税率"},
      {"ComTaxAm", "税额"},
      {"TotaltaxIncludedAmount", "含税金额"},
      {"TaxClassificationCode", "税收分类编码"},
      {"Remark", "备注"},
      {"InvoiceNumber", "发票号码"},
      {"IssueTime", "开票日期"},
      {"TaxBureauCode", "税务机关代码"},
      {"TaxBureauName", "税务机关名称"},
      // Railway e-tickets and air itineraries (XBRL facts).
      {"ElectronicInvoiceRailwayETicketNumber", "发票号码"},
      {"ElectronicInvoiceAirTransportReceiptNumber", "发票号码"},
      {"DateOfIssue", "开票日期"},
      {"TypeOfBusiness", "业务类型"},
      {"NameOfPurchaser", "购买方名称"},
      {"UnifiedSocialCreditCodeOfPurchaser", "购买方统一社会信用代码"},
      {"Name", "乘车人"},
      {"IdNumber", "有效身份证件号码"},
      {"TrainNumber", "车次"},
      {"FlightNumber", "航班号"},
      {"DepartureStation", "出发站"},
      {"DestinationStation", "到达站"},
      {"PlaceOfDeparture", "出发地"},
      {"PlaceOfDestination", "到达地"},
      {"TravelDate", "乘车日期"},
      {"DateOfFlight", "乘机日期"},
      {"DepartureTime", "开车时间"},
      {"SeatLevel", "席别"},
      {"Carriage", "车厢"},
      {"Seat", "席位"},
      {"Fare", "票价"},
      {"FuelSurcharge", "燃油附加费"},
      {"CivilAviationDevelopmentFund", "民航发展基金"},
      {"OtherTaxes", "其他税费"},
      {"TotalAmount", "合计"},
      {"TotalAmountExcludingTax", "不含税金额"},
      {"TaxAmount", "税额"},
      {"ETicketNumber", "电子客票号"},
      {"AmountRefunded", "退票金额"},
      {"NumberOfOriginalInvoice", "原发票号码"},
      {"Remarks", "备注"},
  };
  return labels;
}

}  // namespace

// The roots "EInvoice" and "eInvoice" differ only in case. Tickets are tested before the generic
// XBRL check, so an XBRL ticket never reads as an invoice.
InvoiceXmlKind invoiceXmlKind(const pugi::xml_document& doc) {
  const pugi::xml_node root = doc.document_element();
  const std::string_view name = xml::localName(root);
  if (name == "EInvoice") return InvoiceXmlKind::FullyDigital;
  if (name == "eInvoice") return InvoiceXmlKind::Older;
  if (ticketXbrlKind(root) != TicketKind::None) return InvoiceXmlKind::Ticket;
  // An xbrl root counts as an invoice only when it holds a NumberOfInvoice fact.
  if (name == "xbrl" && xml::find(root, "NumberOfInvoice")) return InvoiceXmlKind::Xbrl;
  return InvoiceXmlKind::None;
}

bool readInvoiceXml(const pugi::xml_document& doc, InvoiceData& record, std::string* qrImage) {
  Filler f{record};
  const pugi::xml_node root = doc.document_element();
  switch (invoiceXmlKind(doc)) {
    case InvoiceXmlKind::FullyDigital:
      readSources(root, kFullyDigital, f);
      fullyDigitalType(root, f);
      break;
    case InvoiceXmlKind::Older:
      readSources(root, kOlder, f);
      break;
    case InvoiceXmlKind::Xbrl:
      readSources(root, kXbrl, f);
      break;
    case InvoiceXmlKind::Ticket:
      // The ticket reader decides the result, and the GraphCode step below does not run.
      return readTicketXbrl(root, record);
    case InvoiceXmlKind::None:
      return false;
  }
  // The QR payload: as text it reads like a decoded QR code; some issuers store the picture.
  const std::string graph = textOf(root, "GraphCode");
  // A comma marks the text form of a QR payload, parsed only when the record has no QR text yet.
  // Any other non-empty value is taken as the picture and passed out when the caller asked for it.
  if (graph.find(',') != std::string::npos) {
    if (record.QrRawText.empty()) parseQRTextIntoResult(graph, record);
  } else if (!graph.empty() && qrImage != nullptr) {
    *qrImage = graph;
  }
  // True only when the XML fields themselves filled something; parsed QR text does not count.
  return f.filled;
}

Result<xml::Document> loadEInvoiceXml(const std::filesystem::path& path) {
  auto bytes = readSmallFile(path);
  if (!bytes) return wrap("读取文件失败", bytes.error());
  auto doc = xml::parse(*bytes);
  if (!doc) return wrap("不是全电发票 XML 文件", doc.error());
  // A railway e-ticket or air itinerary comes with its XBRL file, which is as much the
  // invoice as the PDF beside it.
  if (const auto kind = invoiceXmlKind(**doc); kind != InvoiceXmlKind::FullyDigital && kind != InvoiceXmlKind::Ticket) {
    // Older-dialect and generic XBRL files are refused here, although readInvoiceXml can read them
    // from a parsed document.
    return fail("不是全电发票 XML 文件: 根元素不是 EInvoice");
  }
  return doc;
}

namespace {

// The local name of the root element from the start of an XML text: the declaration,
// processing instructions, comments and blanks before it are passed over. Empty when the
// start holds no root element (or begins with a DTD, which is never accepted).
std::string_view rootName(std::string_view text) {
  // A UTF-8 byte order mark is skipped first.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    const size_t lt = text.find_first_not_of(" \t\r\n");
    // Anything but whitespace before a '<' means no root is found.
    if (lt == std::string_view::npos || text[lt] != '<') return {};
    text.remove_prefix(lt);
    std::string_view close;
    if (text.starts_with("<?")) {
      close = "?>";
    } else if (text.starts_with("<!--")) {
      close = "-->";
    } else if (text.starts_with("<!")) {
      // A DOCTYPE or any other "<!" construct that is not a comment ends the search with no name.
      return {};
    } else {
      // The name runs to the first blank, '/' or '>', and a prefix is dropped: "<inv:EInvoice
      // xmlns:inv=...>" gives "EInvoice". A tag cut off by the end of the text gives no name.
      const size_t end = text.find_first_of(" \t\r\n/>", 1);
      if (end == std::string_view::npos) return {};
      std::string_view name = text.substr(1, end - 1);
      const size_t colon = name.rfind(':');
      return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    const size_t end = text.find(close);
    // A declaration or comment not closed within the text read gives no name.
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + close.size());
  }
}

}  // namespace

Result<> checkEInvoiceXmlFile(const std::filesystem::path& path) {
  // A real invoice XML is a few kilobytes; a large file is judged by its root element
  // alone, read from its start, so that a file of millions of elements costs the importing
  // process no more than that start. Recognition reads it whole later, in a worker.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // When the size cannot be read, the whole-file path is taken, where readSmallFile still caps the
  // bytes.
  if (ec || size <= kWholeCheckXmlBytes) {
    auto doc = loadEInvoiceXml(path);
    if (!doc) return std::unexpected(doc.error());
    return {};
  }
  if (size > kMaxInvoiceXmlBytes) return wrap("读取文件失败", "文件过大");
  std::ifstream in(path, std::ios::binary);
  // Only the first 64 KiB are read. A root element that starts beyond that is not found, and the
  // file is refused.
  std::string head(64 * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  // A short read that hits end of file is expected; any other stream failure is a read error.
  if (!in && !in.eof()) return wrap("读取文件失败", "无法读取文件");
  // Only the fully digital root passes here, so a large ticket XBRL is refused, unlike in
  // loadEInvoiceXml.
  if (rootName(head) != "EInvoice") return fail("不是全电发票 XML 文件: 根元素不是 EInvoice");
  return {};
}

void parseEInvoiceXmlFile(const std::string& path, InvoiceData& record) {
  auto doc = loadEInvoiceXml(path);
  if (!doc) {
    // A load failure is stored in the record rather than returned, and ParseMethod is left as it
    // was.
    record.ParseError = doc.error().message;
    return;
  }
  // "xml" is recorded as the method only when the XML itself filled a field.
  if (readInvoiceXml(**doc, record)) record.ParseMethod = "xml";
}

Result<std::vector<InvoiceXmlField>> readEInvoiceXmlFields(const std::filesystem::path& path) {
  auto doc = loadEInvoiceXml(path);
  if (!doc) return std::unexpected(doc.error());
  const auto& labels = fieldLabels();
  std::vector<InvoiceXmlField> out;
  // Counts the IssuItemInformation elements met so far, so rows of the n-th item carry n, starting
  // at 1.
  int itemRow = 0;
  const pugi::xml_node root = (*doc)->document_element();
  // Document order without recursion; a labelled code (LabelCode and LabelName) is one row.
  for (pugi::xml_node n = root.first_child(); n;) {
    bool descend = true;
    if (n.type() == pugi::node_element) {
      const std::string_view name = xml::localName(n);
      if (name == "IssuItemInformation") ++itemRow;
      const pugi::xml_node labelName = xml::child(n, "LabelName");
      // A leaf has no element children. A leaf, or an element with a LabelName child, becomes one
      // row, and its subtree is not entered.
      const bool leaf = !n.find_child([](const pugi::xml_node& c) { return c.type() == pugi::node_element; });
      if (labelName || leaf) {
        descend = false;
        std::string value = labelName ? xml::text(labelName) : xml::text(n);
        // Elements with empty text give no row.
        if (!value.empty()) {
          const auto it = labels.find(name);
          std::string label = it != labels.end() ? it->second : std::string(name);
          const bool inItem = n.parent() && xml::localName(n.parent()) == "IssuItemInformation";
          // Example: ItemName inside the second IssuItemInformation becomes "第 2 行 项目名称".
          if (inItem) label = "第 " + std::to_string(itemRow) + " 行 " + label;
          out.push_back({std::move(label), std::move(value)});
        }
      }
    }
    // Only nodes not taken as a row are descended into. Text nodes have no children, so they are
    // stepped past.
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return out;
}

}  // namespace ivbk::parser
