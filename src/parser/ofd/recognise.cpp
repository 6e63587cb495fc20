// Recognition of OFD invoices from their four sources.
#include <map>
#include <optional>

#include "common/text.h"
#include "parser/amount.h"
#include "parser/einvoice_xml.h"
#include "parser/image.h"
#include "parser/ofd/ofd.h"
#include "parser/parser.h"
#include "parser/pdftext.h"
#include "parser/qrdecode.h"
#include "parser/qrtext.h"

namespace ivbk::parser {

namespace {

using namespace ofd;

// Source 1: an invoice XML among the attachments.
bool fromAttachments(Document& doc, InvoiceData& record, std::string& qrImage) {
  const std::string list = doc.attachmentsPart();
  if (list.empty()) return false;
  auto bytes = doc.package().read(list);
  if (!bytes) return false;
  auto listXml = xml::parse(**bytes);
  if (!listXml) return false;
  for (const pugi::xml_node& a : xml::elements((*listXml)->document_element(), "Attachment")) {
    const std::string part = resolvePart(partDir(list), xml::text(xml::child(a, "FileLoc")));
    if (!toLowerAscii(part).ends_with(".xml")) continue;
    auto content = doc.package().read(part);
    if (!content) continue;
    auto invoice = xml::parse(**content);
    if (!invoice) continue;  // a broken attachment leaves the other sources to it
    if (readInvoiceXml(**invoice, record, &qrImage)) return true;
  }
  return false;
}

// The text of each object of a page, by object ID.
std::map<std::string, std::string, std::less<>> objectTexts(const Page& page) {
  std::map<std::string, std::string, std::less<>> out;
  for (const PageObject& o : page.objects) {
    if (o.kind != PageObject::Kind::Text || o.id.empty()) continue;
    std::string& t = out[o.id];
    for (const Glyph& g : o.glyphs) t += g.text;
  }
  return out;
}

// The tags that name a field, by their own names.
const std::map<std::string_view, std::string InvoiceData::*> kTextTags = {
    {"InvoiceNo", &InvoiceData::InvoiceNumber}, {"InvoiceCode", &InvoiceData::InvoiceCode},
    {"BuyerName", &InvoiceData::BuyerName},     {"BuyerTaxID", &InvoiceData::BuyerTaxID},
    {"SellerName", &InvoiceData::SellerName},   {"SellerTaxID", &InvoiceData::SellerTaxID},
    {"InvoiceClerk", &InvoiceData::Issuer},     {"Note", &InvoiceData::Remarks},
};
const std::map<std::string_view, std::optional<double> InvoiceData::*> kAmountTags = {
    {"TaxInclusiveTotalAmount", &InvoiceData::TotalAmount},
    {"TaxExclusiveTotalAmount", &InvoiceData::Amount},
    {"TaxTotalAmount", &InvoiceData::TaxAmount},
};

// Source 2: the custom tags, which name the page objects that show each field.
bool fromCustomTags(Document& doc, const std::optional<Page>& first, InvoiceData& record) {
  const std::string tagsPart = doc.customTagsPart();
  if (tagsPart.empty()) return false;
  auto bytes = doc.package().read(tagsPart);
  if (!bytes) return false;
  auto tags = xml::parse(**bytes);
  if (!tags) return false;

  // Objects of the pages the tags point at, page 1 first; other pages are read when named.
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> texts;
  if (first) texts[first->id] = objectTexts(*first);
  auto objectText = [&](std::string_view pageId, std::string_view objectId) -> std::string {
    auto it = texts.find(pageId);
    if (it == texts.end()) {
      std::map<std::string, std::string, std::less<>> found;
      for (size_t i = 0; i < doc.pages().size(); ++i) {
        if (doc.pages()[i].first != pageId) continue;
        if (auto page = doc.loadPage(i, false)) found = objectTexts(*page);
        break;
      }
      it = texts.emplace(std::string(pageId), std::move(found)).first;
    }
    const auto t = it->second.find(objectId);
    return t == it->second.end() ? std::string() : t->second;
  };
  // The value of a tag: the texts of its objects in order, and any data written inline.
  auto valueOf = [&](const pugi::xml_node& tag) {
    std::string v;
    for (pugi::xml_node c = tag.first_child(); c; c = c.next_sibling()) {
      const std::string_view name = xml::localName(c);
      if (name == "ObjectRef") {
        v += objectText(xml::attr(c, "PageRef"), xml::text(c));
      } else if (name == "ObjectData") {
        v += xml::text(c);
      }
    }
    return trim(v);
  };

  bool filled = false;
  auto text = [&](std::string& field, std::string value) {
    if (field.empty() && !value.empty()) {
      field = std::move(value);
      filled = true;
    }
  };
  auto amount = [&](std::optional<double>& field, std::string value) {
    std::string digits;
    for (char c : value) {
      if ((c >= '0' && c <= '9') || c == '.' || c == '-') digits += c;
    }
    if (field || digits.empty()) return;
    if (auto v = parseDecimal(digits)) {
      field = *v;
      filled = true;
    }
  };
  std::vector<std::string> items;
  for (const pugi::xml_node& tag : xml::elements((*tags)->document_element(), "CustomTag")) {
    const std::string part = resolvePart(partDir(tagsPart), xml::text(xml::child(tag, "FileLoc")));
    auto tagBytes = doc.package().read(part);
    if (!tagBytes) continue;
    auto tagXml = xml::parse(**tagBytes);
    if (!tagXml) continue;  // one broken tag file does not stop the others
    const pugi::xml_node root = (*tagXml)->document_element();
    // Every element that holds object references is a field, known by its own name.
    std::vector<pugi::xml_node> fields;
    for (const pugi::xml_node& ref : xml::elements(root, "ObjectRef")) {
      const pugi::xml_node owner = ref.parent();
      if (fields.empty() || fields.back() != owner) fields.push_back(owner);
    }
    for (const pugi::xml_node& f : fields) {
      const std::string_view name = xml::localName(f);
      // A field an earlier source filled is not looked up (its objects may lie on other pages).
      if (const auto it = kTextTags.find(name); it != kTextTags.end()) {
        if ((record.*(it->second)).empty()) text(record.*(it->second), valueOf(f));
      } else if (const auto am = kAmountTags.find(name); am != kAmountTags.end()) {
        if (!(record.*(am->second))) amount(record.*(am->second), valueOf(f));
      } else if (name == "IssueDate" && record.InvoiceDate.empty()) {
        const std::string d = normalizeInvoiceDate(valueOf(f));
        if (d.size() == 10 && d[4] == '-' && d[7] == '-') text(record.InvoiceDate, d);
      } else if (name == "Item" && record.ProjectName.empty()) {
        std::string item = cleanProjectName(valueOf(f));
        if (!item.empty() && (items.empty() || items.back() != item)) items.push_back(std::move(item));
      }
    }
  }
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) joined += (i ? " | " : "") + items[i];
  text(record.ProjectName, joined);
  return filled;
}

// Source 3: the positioned text of page 1, read on a record of its own so that it can only
// add what the earlier sources left empty.
bool fromPageText(const Page& page, InvoiceData& record) {
  InvoiceData found;
  found.QrInvoiceNumber = record.QrInvoiceNumber;  // a QR number keeps number, date and code to the QR
  // What the earlier sources said makes the page an invoice's even when its text alone would not.
  found.QrRawText = record.QrRawText;
  found.InvoiceType = record.InvoiceType;
  found.InvoiceNumber = record.InvoiceNumber;
  found.InvoiceCode = record.InvoiceCode;
  if (!parsePDFTextItems(pageText(page), found)) return false;
  bool filled = false;
  auto text = [&](std::string& field, const std::string& value) {
    if (field.empty() && !value.empty()) {
      field = value;
      filled = true;
    }
  };
  auto amount = [&](std::optional<double>& field, const std::optional<double>& value) {
    if (!field && value) {
      field = value;
      filled = true;
    }
  };
  text(record.InvoiceType, found.InvoiceType);
  text(record.InvoiceNumber, found.InvoiceNumber);
  text(record.InvoiceDate, found.InvoiceDate);
  text(record.InvoiceCode, found.InvoiceCode);
  text(record.SellerName, found.SellerName);
  text(record.SellerTaxID, found.SellerTaxID);
  text(record.BuyerName, found.BuyerName);
  text(record.BuyerTaxID, found.BuyerTaxID);
  text(record.Issuer, found.Issuer);
  text(record.ProjectName, found.ProjectName);
  amount(record.TotalAmount, found.TotalAmount);
  amount(record.Amount, found.Amount);
  amount(record.TaxAmount, found.TaxAmount);
  text(record.TotalAmountWords, found.TotalAmountWords);
  return filled;
}

// Base64 text (line breaks and blanks allowed); nullopt when it is not Base64.
std::optional<std::string> decodeBase64(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    const size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool qrFromImageBytes(std::span<const uint8_t> bytes, InvoiceData& record) {
  auto image = decodeImage(bytes);  // refuses pictures beyond the pixel limit before decoding
  if (!image) return false;
  auto qr = decodeQRFromImageWithDetail(*image);
  if (!qr) return false;
  parseQRTextIntoResult(qr->RawText, record);
  return true;
}

// Source 4: the QR code, from a picture stored in the attached XML or from the images the
// page, its templates and its annotations draw.
bool fromQRCode(const std::optional<Page>& page, const std::string& qrImage, InvoiceData& record) {
  if (!qrImage.empty()) {
    const auto bytes = decodeBase64(qrImage);
    if (bytes && qrFromImageBytes({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}, record)) return true;
  }
  if (!page) return false;
  for (const PageObject& o : page->objects) {
    if (o.kind != PageObject::Kind::Image || !o.imageData) continue;
    const std::string& b = *o.imageData;
    if (qrFromImageBytes({reinterpret_cast<const uint8_t*>(b.data()), b.size()}, record)) return true;
  }
  return false;
}

}  // namespace

void parseOFDFile(const std::string& path, InvoiceData& record) {
  auto package = Package::openFile(path);
  if (!package) {
    record.ParseError = wrapped("读取 OFD 文件失败", package.error());
    return;
  }
  auto doc = Document::open(std::move(*package));
  if (!doc) {
    record.ParseError = wrapped("读取 OFD 文件失败", doc.error());
    return;
  }
  std::optional<Page> page;
  // Seals carry no invoice fields and no QR code.
  if (auto p = doc->loadPage(0, false)) page = std::move(*p);

  std::string qrImage;
  const bool xml = fromAttachments(*doc, record, qrImage);
  const bool tags = fromCustomTags(*doc, page, record);
  // The QR code is read before the page text, as for a PDF: its number decides whether the
  // text is searched for number, date and code. It fills only the QR fields, which the end
  // of recognition copies into fields that are still empty.
  const bool qr = record.QrRawText.empty() && fromQRCode(page, qrImage, record);
  const bool text = page && fromPageText(*page, record);

  std::string method;
  for (const auto& [used, name] : {std::pair{xml, "xml"}, {tags, "tags"}, {text, "text"}, {qr, "qr"}}) {
    if (!used) continue;
    method += method.empty() ? "ofd-" : "+";
    method += name;
  }
  if (method.empty() || hasNoInvoiceFields(record)) {
    record.ParseMethod = "none";
    // A package that unpacks past the limit is not read any further, which is why nothing
    // was found.
    record.ParseError = doc->package().overLimit() ? "读取 OFD 文件失败: OFD 文件解压后超过 64 MB"
                                                   : "OFD 文件未识别到发票信息";
    return;
  }
  record.ParseMethod = method;
}

}  // namespace ivbk::parser
