#pragma once
// The comma-separated text carried by the QR code of a Chinese electronic invoice.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/types.h"

namespace ivbk::parser {

struct QRFields {
  std::string Prefix;           // field 1, not checked
  std::string InvoiceTypeCode;  // field 2
  std::string InvoiceCode;      // field 3, may be empty
  std::string InvoiceNumber;    // field 4
  std::string Amount;           // field 5 as written
  std::string Date;             // field 6 as written, normally YYYYMMDD
  std::string CheckCode;        // field 7 when present
  std::string Extra1, Extra2, Extra3, Extra4, Extra5;  // fields 8 to 12 when present
  double ParsedAmount = 0;      // 0 when Amount is empty or not a number
  std::string ParsedDate;       // "" when Date did not normalise
  std::string RawText;          // the whole payload, trimmed
  std::vector<std::string> RawParts;  // every field, trimmed
  int PartCount = 0;
};

// Any text of six or more comma-separated fields is accepted; the amount and the date
// are read leniently (a bad one leaves ParsedAmount 0 or ParsedDate "").
Result<QRFields> parseQRText(std::string_view text);

// YYYYMMDD → YYYY-MM-DD with the month and day checked for range (not against each
// other); text containing "-" or not 8 bytes long comes back unchanged.
Result<std::string> normalizeDate(std::string_view text);

// Copies the QR fields into the record's Qr* fields; leaves the record untouched when the
// text does not parse. The amount is copied only when it is greater than 0.
void parseQRTextIntoResult(std::string_view text, InvoiceData& record);

}  // namespace ivbk::parser
