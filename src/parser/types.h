#pragma once
// The invoice record produced by recognition and used throughout the program.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace ivbk::parser {

struct InvoiceData {
  std::string QrInvoiceType;
  std::string QrInvoiceCode;
  std::string QrInvoiceNumber;
  std::string QrInvoiceDate;
  std::optional<double> QrInvoiceAmount;
  std::string QrCheckCode;
  std::string QrRawText;
  std::string SellerName;
  std::string BuyerName;
  std::optional<double> TotalAmount;
  std::optional<double> Amount;
  std::optional<double> TaxAmount;
  std::string InvoiceDate;
  std::string InvoiceCode;
  std::string InvoiceNumber;
  std::string InvoiceType;
  std::string InvoiceTypeCode;
  std::string SellerTaxID;
  std::string BuyerTaxID;
  std::string TotalAmountWords;
  std::string Issuer;
  std::string ProjectName;
  std::string SellerAddress;
  std::string SellerAccount;
  std::string BuyerAddress;
  std::string BuyerAccount;
  std::string Remarks;
  std::string ManualFields;
  std::string SourceFile;
  std::string FileName;
  std::string FileExt;
  std::string ParseMethod;
  std::string ParseError;

  bool operator==(const InvoiceData&) const = default;
};

// Every key always present, in the fixed order; absent amounts as null.
Json toJson(const InvoiceData& d);
// Reads the JSON form back; missing keys keep their empty values.
InvoiceData invoiceDataFromJson(const Json& j);

// Invoice type code (as in the QR payload) to type name. Several codes share a name.
const std::map<std::string, std::string, std::less<>>& invoiceTypeNames();

// The smallest code whose name is exactly `name`; "" when none is.
std::string invoiceTypeCodeFor(std::string_view name);

}  // namespace ivbk::parser
