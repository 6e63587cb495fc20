#pragma once
// Invoice data carried as XML: the file issued with a fully digital invoice (root EInvoice),
// the XML that OFD invoices attach (older e-invoices: eInvoice; some issuers: XBRL), and the
// XBRL of railway e-tickets and air itineraries.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/error.h"
#include "parser/types.h"
#include "parser/xml.h"

namespace ivbk::parser {

// An invoice XML file larger than this is not read.
inline constexpr uint64_t kMaxInvoiceXmlBytes = 16ull << 20;

enum class InvoiceXmlKind { None, FullyDigital, Older, Xbrl, Ticket };

InvoiceXmlKind invoiceXmlKind(const pugi::xml_document& doc);

// Fills the record's empty fields from an invoice XML of any known kind; the QR payload an
// older e-invoice carries as text (GraphCode) goes to the Qr fields, one carried as a PNG
// to qrImage (Base64 decoded). Returns whether any field was filled.
bool readInvoiceXml(const pugi::xml_document& doc, InvoiceData& record, std::string* qrImage = nullptr);

// Reads and checks a fully digital invoice XML file: "不是全电发票 XML 文件" when its root is
// not EInvoice, the reading or parsing error otherwise.
Result<xml::Document> loadEInvoiceXml(const std::filesystem::path& path);

// Files up to this size are read whole by checkEInvoiceXmlFile; larger ones only by the
// start, up to their root element.
inline constexpr uint64_t kWholeCheckXmlBytes = uint64_t{1} << 20;
// Whether the file at path can be imported as a fully digital invoice XML.
Result<> checkEInvoiceXmlFile(const std::filesystem::path& path);

// The ParseFile step for ".xml" files.
void parseEInvoiceXmlFile(const std::string& path, InvoiceData& record);

// Every filled field of a fully digital invoice XML in document order, with a readable
// label; rows of the item list are numbered.
struct InvoiceXmlField {
  std::string label;
  std::string value;
};
Result<std::vector<InvoiceXmlField>> readEInvoiceXmlFields(const std::filesystem::path& path);

}  // namespace ivbk::parser
