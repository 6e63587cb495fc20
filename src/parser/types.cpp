#include "parser/types.h"

namespace ivbk::parser {

namespace {

Json amount(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// One table drives both directions so the key order and names cannot drift apart.
template <class Visit>
void eachField(InvoiceData& d, Visit&& visit) {
  visit("qrInvoiceType", d.QrInvoiceType);
  visit("qrInvoiceCode", d.QrInvoiceCode);
  visit("qrInvoiceNumber", d.QrInvoiceNumber);
  visit("qrInvoiceDate", d.QrInvoiceDate);
  visit("qrInvoiceAmount", d.QrInvoiceAmount);
  visit("qrCheckCode", d.QrCheckCode);
  visit("qrRawText", d.QrRawText);
  visit("sellerName", d.SellerName);
  visit("buyerName", d.BuyerName);
  visit("totalAmount", d.TotalAmount);
  visit("amount", d.Amount);
  visit("taxAmount", d.TaxAmount);
  visit("invoiceDate", d.InvoiceDate);
  visit("invoiceCode", d.InvoiceCode);
  visit("invoiceNumber", d.InvoiceNumber);
  visit("invoiceType", d.InvoiceType);
  visit("invoiceTypeCode", d.InvoiceTypeCode);
  visit("sellerTaxId", d.SellerTaxID);
  visit("buyerTaxId", d.BuyerTaxID);
  visit("totalAmountWords", d.TotalAmountWords);
  visit("issuer", d.Issuer);
  visit("projectName", d.ProjectName);
  visit("sellerAddress", d.SellerAddress);
  visit("sellerAccount", d.SellerAccount);
  visit("buyerAddress", d.BuyerAddress);
  visit("buyerAccount", d.BuyerAccount);
  visit("remarks", d.Remarks);
  visit("manualFields", d.ManualFields);
  visit("sourceFile", d.SourceFile);
  visit("fileName", d.FileName);
  visit("fileExt", d.FileExt);
  visit("parseMethod", d.ParseMethod);
  visit("parseError", d.ParseError);
}

struct Writer {
  Json& out;
  void operator()(const char* key, const std::string& v) { out[key] = v; }
  void operator()(const char* key, const std::optional<double>& v) { out[key] = amount(v); }
};

struct Reader {
  const Json& in;
  void operator()(const char* key, std::string& v) {
    if (auto it = in.find(key); it != in.end() && it->is_string()) v = it->get<std::string>();
  }
  void operator()(const char* key, std::optional<double>& v) {
    if (auto it = in.find(key); it != in.end() && it->is_number()) v = it->get<double>();
  }
};

}  // namespace

Json toJson(const InvoiceData& d) {
  Json out = Json::object();
  eachField(const_cast<InvoiceData&>(d), Writer{out});
  return out;
}

InvoiceData invoiceDataFromJson(const Json& j) {
  InvoiceData d;
  if (j.is_object()) eachField(d, Reader{j});
  return d;
}

const std::map<std::string, std::string, std::less<>>& invoiceTypeNames() {
  // Fully digital invoices carry 31 (专票) and 32 (普票) in their QR payload, and older
  // electronic 专票 carry 20; those codes name what the payloads really hold.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"01", "增值税专用发票"},
      {"02", "货物运输业增值税专用发票"},
      {"03", "机动车销售统一发票"},
      {"04", "增值税普通发票"},
      {"05", "增值税电子专用发票"},
      {"06", "增值税电子普通发票"},
      {"07", "增值税普通发票（卷式）"},
      {"08", "增值税电子普通发票"},
      {"09", "增值税电子专用发票"},
      {"10", "增值税电子普通发票"},
      {"11", "增值税电子专用发票"},
      {"14", "全电发票"},
      {"15", "全电发票（专票）"},
      {"16", "全电发票（普票）"},
      {"20", "增值税电子专用发票"},
      {"31", "全电发票（专票）"},
      {"32", "全电发票（普票）"},
      {"41", "通行费电子发票（卷式）"},
  };
  return names;
}

std::string invoiceTypeCodeFor(std::string_view name) {
  // The map is ordered by code, so the first match is the smallest code.
  for (const auto& [code, n] : invoiceTypeNames()) {
    if (n == name) return code;
  }
  return "";
}

}  // namespace ivbk::parser
